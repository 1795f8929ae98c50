#include "platform/flags/convert.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/text/duration.h"
#include "platform/text/quote.h"

namespace flags {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns true when `text` is strictly [sign] digits [. digits] [e [sign]
// digits] with at least one mantissa digit; from_chars alone would accept
// "inf", "nan" and reject a leading "+".
bool isDecimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == text.size();
}

}  // namespace

utils::Result<std::int64_t> ParseTruncatedInteger(std::string_view text) {
  if (!isDecimal(text)) return utils::MakeError("{} is not a decimal number", text::Quote(text));
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Tells an underflow (truncates to 0) from an overflow: strtod yields a
    // tiny value for the first and infinity for the second. The process
    // never changes its locale, so "." is the decimal point here.
    value = std::strtod(std::string(digits).c_str(), nullptr);
    error = std::errc();
  }
  // 2^63 is exact in a double, so [-2^63, 2^63) holds every value that fits.
  constexpr double kLimit = 9223372036854775808.0;
  double truncated = std::trunc(value);
  if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(truncated) ||
      truncated < -kLimit || truncated >= kLimit) {
    return utils::MakeError("{} is outside the signed 64-bit integer range", text::Quote(text));
  }
  return static_cast<std::int64_t>(truncated);
}

utils::Result<Value> Convert(const Option &option, std::string_view text) {
  auto fail = [&](const utils::Error &error) {
    return utils::MakeError("invalid value {} for flag --{}: {}", text::Quote(text), option.name(),
                            text::EscapeControls(error.message()));
  };
  switch (option.kind()) {
    case Kind::kText:
      return Value(std::string(text));
    case Kind::kSwitch:
      if (text == "true") return Value(true);
      if (text.empty() || text == "false") return Value(false);
      return fail(utils::Error("expected true or false"));
    case Kind::kInteger: {
      auto number = ParseTruncatedInteger(text);
      if (!number) return fail(number.error());
      return Value(*number);
    }
    case Kind::kDuration: {
      auto duration = text::ParseDuration(text);
      if (!duration) return fail(duration.error());
      return Value(*duration);
    }
  }
  return fail(utils::Error("unknown value kind"));
}

}  // namespace flags
