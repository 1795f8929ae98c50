/*
 * Renders arbitrary bytes as double-quoted text, keeping valid UTF-8 and escaping quotes,
 * backslashes, ASCII control characters and stray bytes. QuoteList joins such texts in brackets.
 */
#include "platform/prom/quote.h"

#include <fmt/format.h>

#include "platform/prom/validity.h"

namespace prom {
namespace {

// Returns the length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t validSequenceLength(std::string_view text) {
  // Needs a non-empty `text`; Quote calls it only while bytes remain.
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  if (length == 0 || length > text.size()) return 0;
  // The lead byte fixes only the length; the bytes after it are still unchecked.
  return IsValidUtf8(text.substr(0, length)) ? length : 0;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = validSequenceLength(text.substr(i));
      if (length == 0) {
        out += fmt::format("\\x{:02x}", c);
        // Skips one byte only, so the next is judged afresh: E2 82 41 becomes \xe2\x82A.
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

std::string QuoteList(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Separates with blanks, no commas: a and b give ["a" "b"], an empty list [].
    if (i > 0) out.push_back(' ');
    out += Quote(texts[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace prom
