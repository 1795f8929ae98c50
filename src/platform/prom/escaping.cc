/*
 * Rewrites names that fall outside the legacy character set, one decoded character at a time, and
 * maps the schemes to and from their parameter text. ExposedName is the gate in front of
 * EscapeName: it lets legacy-valid names through and hands the others on.
 */
#include "platform/prom/escaping.h"

#include <fmt/format.h>

#include "platform/prom/validity.h"
#include "platform/text/utf8.h"

namespace prom {
namespace {

// Decodes the character at the start of `text`; bytes that are not valid
// UTF-8 read as one U+FFFD each, so escaping never loses its place.
std::size_t decode(std::string_view text, char32_t& code_point) {
  const std::size_t length = text::DecodeUtf8(text, code_point);
  // At least 1 for nonempty text, so the loop in EscapeName ends even on malformed bytes.
  return length == 0 ? 1 : length;
}

// `index` is a byte offset into the name; only zero matters, where a digit is refused: "2xx"
// becomes "_xx" under underscores.
bool isLegacyCharacter(char32_t c, std::size_t index) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         (c >= '0' && c <= '9' && index > 0);
}

}  // namespace

std::string_view EscapingSchemeName(EscapingScheme scheme) {
  switch (scheme) {
    case EscapingScheme::kAllowUtf8:
      return "allow-utf-8";
    case EscapingScheme::kUnderscores:
      return "underscores";
    case EscapingScheme::kDots:
      return "dots";
    case EscapingScheme::kValues:
      return "values";
  }
  return "underscores";
}

// The match is exact and case-sensitive; no value lets the caller keep the scheme it has.
std::optional<EscapingScheme> ParseEscapingScheme(std::string_view name) {
  if (name == "allow-utf-8") return EscapingScheme::kAllowUtf8;
  if (name == "underscores") return EscapingScheme::kUnderscores;
  if (name == "dots") return EscapingScheme::kDots;
  if (name == "values") return EscapingScheme::kValues;
  return std::nullopt;
}

std::string EscapeName(std::string_view name, EscapingScheme scheme) {
  if (name.empty() || scheme == EscapingScheme::kAllowUtf8) return std::string(name);
  // Dots is exempt because it doubles "_" even in legacy-valid names: "a_b" becomes "a__b".
  if (scheme != EscapingScheme::kDots && IsValidLegacyName(name)) return std::string(name);
  std::string out;
  out.reserve(name.size() + 8);
  if (scheme == EscapingScheme::kValues) out += "U__";
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = 0;
    const std::size_t length = decode(name.substr(i), c);
    switch (scheme) {
      case EscapingScheme::kUnderscores:
        out.push_back(isLegacyCharacter(c, i) ? static_cast<char>(c) : '_');
        break;
      case EscapingScheme::kDots:
        // '_' doubles, so that "__" can stand for any other character.
        if (c == '.') {
          // "a.b_c" becomes "a_dot_b__c".
          out += "_dot_";
        } else if (c != '_' && isLegacyCharacter(c, i)) {
          out.push_back(static_cast<char>(c));
        } else {
          out += "__";
        }
        break;
      case EscapingScheme::kValues:
        if (c == '_') {
          out += "__";
        } else if (isLegacyCharacter(c, i)) {
          out.push_back(static_cast<char>(c));
        } else {
          // Lowercase hex without padding: "a.b_c" becomes "U__a_2e_b__c".
          out += fmt::format("_{:x}_", static_cast<std::uint32_t>(c));
        }
        break;
      case EscapingScheme::kAllowUtf8:
        break;
    }
    i += length;
  }
  return out;
}

// Differs from EscapeName only under dots, where "a_b" stays "a_b" here.
std::string ExposedName(std::string_view name, EscapingScheme scheme) {
  if (scheme == EscapingScheme::kAllowUtf8 || IsValidLegacyName(name)) return std::string(name);
  return EscapeName(name, scheme);
}

}  // namespace prom
