/*
 * Decides which type the text of a scalar has and turns that text into a value. Resolve looks at
 * the node's kind and tag, then tries null, boolean, integer and float in that order and falls
 * back to string. It runs the parsers themselves to decide, so a caller told kBool, kInt or kFloat
 * can parse the same text again and count on a result. Integers are first read as a sign and an
 * unsigned magnitude; whether they fit a signed 64-bit value is settled later, in ToInt64.
 */
#include "platform/yaml/scalar.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace yaml {
namespace {

// Words match exactly, so only the spellings listed here and below count: nULL and tRUE are
// strings.
constexpr std::array<std::string_view, 5> kNullWords = {"", "~", "null", "Null", "NULL"};
constexpr std::array<std::string_view, 11> kTrueWords = {
    "y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
constexpr std::array<std::string_view, 11> kFalseWords = {
    "n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};

bool isOneOf(std::string_view text, auto const& words) {
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Drops underscores wherever they stand, so 1_000 reads as 1000; both number parsers do this
// before they check the text.
std::string withoutUnderscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than any base ParseInt uses, so its digit test rejects the character.
  return 99;
}

// Returns true when `text` has the shape [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool hasFloatShape(std::string_view text) {
  std::size_t i = 0;
  // Moves i past a run of digits and returns its length; 0 means that the part is missing.
  auto digits = [&] {
    std::size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      // The count is ignored because the fraction may be empty, as in "1.".
      digits();
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Anything left over, such as the second point in 1.2.3, spoils the shape.
  return i == text.size();
}

ScalarType resolvePlain(std::string_view text) {
  if (isOneOf(text, kNullWords)) return ScalarType::kNull;
  if (ParseBool(text)) return ScalarType::kBool;
  // Must come before the float test, which would accept 12 as well. 09 fails here as octal and
  // then resolves as a float.
  if (ParseInt(text)) return ScalarType::kInt;
  if (ParseFloat(text)) return ScalarType::kFloat;
  return ScalarType::kString;
}

}  // namespace

ScalarType Resolve(const Node& node) {
  switch (node.kind) {
    case Kind::kNull:
      return ScalarType::kNull;
    case Kind::kSequence:
    case Kind::kMapping:
      // Keeps collections out of the null, boolean and number cases; callers that act on kString
      // check the kind as well.
      return ScalarType::kString;
    case Kind::kScalar:
      break;
  }
  // Reads the core schema's explicit tags by their text as well, since they
  // only confirm what the text says; any other tag makes the value a string.
  if (node.tag.empty() || node.tag == "!!null" || node.tag == "!!bool" || node.tag == "!!int" ||
      node.tag == "!!float") {
    return resolvePlain(node.value);
  }
  return ScalarType::kString;
}

std::string ResolvedTag(const Node& node) {
  // The "!" of a quoted scalar names no type, so it goes on to Resolve, which makes it "!!str".
  if (!node.tag.empty() && node.tag != "!") return node.tag;
  switch (node.kind) {
    case Kind::kSequence:
      return "!!seq";
    case Kind::kMapping:
      return "!!map";
    case Kind::kNull:
    case Kind::kScalar:
      break;
  }
  switch (Resolve(node)) {
    case ScalarType::kNull:
      return "!!null";
    case ScalarType::kBool:
      return "!!bool";
    case ScalarType::kInt:
      return "!!int";
    case ScalarType::kFloat:
      return "!!float";
    case ScalarType::kString:
      break;
  }
  return "!!str";
}

std::optional<bool> ParseBool(std::string_view text) {
  if (isOneOf(text, kTrueWords)) return true;
  if (isOneOf(text, kFalseWords)) return false;
  return std::nullopt;
}

std::optional<std::int64_t> IntText::ToInt64() const {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (overflow) return std::nullopt;
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  // The negative side reaches one further than the positive. This magnitude, 9223372036854775808,
  // has no positive signed counterpart to negate, so the minimum is returned directly.
  if (magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

// Reads a sign, a base prefix and digits: -0x1F is negative with magnitude 1 * 16 + 15 = 31, and
// both 0o17 and 017 give 15. A number too large for the magnitude is still returned as an integer,
// marked by overflow.
std::optional<IntText> ParseInt(std::string_view text) {
  std::string plain = withoutUnderscores(text);
  std::string_view rest = plain;
  IntText out;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    out.negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  int base = 10;
  // A lone 0 is too short to enter and stays decimal; the default case would strip it and leave no
  // digits.
  if (rest.size() >= 2 && rest[0] == '0') {
    switch (rest[1]) {
      case 'x':
      case 'X':
        base = 16;
        rest.remove_prefix(2);
        break;
      case 'o':
      case 'O':
        base = 8;
        rest.remove_prefix(2);
        break;
      case 'b':
      case 'B':
        base = 2;
        rest.remove_prefix(2);
        break;
      default:
        base = 8;
        rest.remove_prefix(1);
        break;
    }
  }
  // Turns away a bare sign and a prefix without digits, such as 0x.
  if (rest.empty()) return std::nullopt;
  for (char c : rest) {
    int digit = digitValue(c);
    if (digit >= base) return std::nullopt;
    auto b = static_cast<std::uint64_t>(base);
    auto d = static_cast<std::uint64_t>(digit);
    // Tests before multiplying, as the product would wrap silently. For 18446744073709551616 the
    // last step has magnitude 1844674407370955161 and d = 6, and the limit is 1844674407370955160,
    // so overflow is set. The loop goes on, because a later bad character must still reject the
    // text.
    if (out.magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / b) out.overflow = true;
    out.magnitude = out.magnitude * b + d;
  }
  return out;
}

std::optional<double> ParseFloat(std::string_view text) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (isOneOf(text,
              std::array<std::string_view, 6>{".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
    return kInf;
  }
  if (isOneOf(text, std::array<std::string_view, 3>{"-.inf", "-.Inf", "-.INF"})) return -kInf;
  if (isOneOf(text, std::array<std::string_view, 3>{".nan", ".NaN", ".NAN"})) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::string plain = withoutUnderscores(text);
  // Needed before from_chars, which also accepts words such as inf and nan without the leading
  // point.
  if (!hasFloatShape(plain)) return std::nullopt;
  std::string_view number = plain;
  bool negative = number.starts_with('-');
  // from_chars takes a leading minus but no plus.
  if (number.starts_with('+')) number.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Tells overflow from underflow by the exponent's sign.
    auto e = number.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -kInf : kInf;
  }
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> TruncateToInt64(double value) {
  // NaN compares false with both bounds below and would otherwise reach the cast.
  if (std::isnan(value)) return std::nullopt;
  double truncated = std::trunc(value);
  // Compares against powers of two, which doubles hold exactly.
  if (truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(truncated);
}

}  // namespace yaml
