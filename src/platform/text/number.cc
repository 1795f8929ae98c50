#include "platform/text/number.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace text {
namespace {

// Reports whether a decimal number that lies outside the double range lies
// below it (an underflow, which reads as zero) rather than above it. Works
// from the position of its first significant digit and its exponent, since
// a small exponent does not make a long mantissa small.
bool belowRange(std::string_view body) {
  std::size_t i = 0;
  if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
  std::int64_t integer_digits = 0;  // from the first non-zero one on
  std::int64_t fraction_zeros = 0;  // before the first non-zero digit
  bool fraction = false;
  bool significant = false;
  for (; i < body.size() && body[i] != 'e' && body[i] != 'E'; ++i) {
    const char c = body[i];
    if (c == '.') {
      fraction = true;
    } else if (!fraction) {
      significant = significant || c != '0';
      if (significant) ++integer_digits;
    } else if (!significant) {
      significant = c != '0';
      if (!significant) ++fraction_zeros;
    }
  }
  // The power of ten of the first significant digit.
  std::int64_t magnitude = integer_digits > 0 ? integer_digits - 1 : -(fraction_zeros + 1);
  if (i < body.size()) {
    ++i;  // past the 'e'
    bool negative = false;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) negative = body[i++] == '-';
    // Saturates: beyond a few thousand every exponent decides alike.
    std::int64_t exponent = 0;
    for (; i < body.size(); ++i)
      exponent = std::min<std::int64_t>(exponent * 10 + (body[i] - '0'), 1'000'000);
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude < 0;
}

// Reads a short plain decimal ("0.041", "12", "-3.5") as ReadShortDecimal
// does, the whole text and an optional minus sign. Returns nothing for any
// other text, which then takes the general path.
std::optional<double> shortDecimal(std::string_view body) {
  const char* at = body.data();
  const char* const end = at + body.size();
  const bool negative = at != end && *at == '-';
  if (negative) ++at;
  const std::optional<double> value = ReadShortDecimal(at, end);
  if (!value || at != end) return std::nullopt;
  return negative ? -*value : *value;
}

}  // namespace

std::optional<double> ReadShortDecimal(const char*& at, const char* end) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  constexpr int kMaxDigits = 15;  // 10^15 < 2^53
  // Wraps on a long run of digits, which the count then turns away.
  std::uint64_t mantissa = 0;
  const auto digits = [&at, end, &mantissa] {
    int count = 0;
    for (; at != end && static_cast<unsigned char>(*at - '0') < 10; ++at, ++count) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*at - '0');
    }
    return count;
  };
  const int integer_digits = digits();
  int fraction_digits = 0;
  if (at != end && *at == '.') {
    ++at;
    fraction_digits = digits();
    // "5." is left to the general reading, as ".5" is below.
    if (fraction_digits == 0) return std::nullopt;
  }
  if (integer_digits == 0 || integer_digits + fraction_digits > kMaxDigits) return std::nullopt;
  return static_cast<double>(mantissa) / kPowers[fraction_digits];
}

utils::Result<double> ParseFloat(std::string_view text) {
  // from_chars does not take a leading '+', but operators write one.
  std::string_view body = text;
  bool plus = false;
  if (!body.empty() && body.front() == '+') {
    plus = true;
    body.remove_prefix(1);
  }
  if (body.empty() || (plus && body.front() == '-')) {
    return utils::MakeError("invalid number \"{}\"", text);
  }
  if (auto value = shortDecimal(body)) return *value;
  // Only plain decimal notation is a number here: no "inf", "nan" or hex forms.
  for (char c : body) {
    bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
    if (!ok) return utils::MakeError("invalid number \"{}\"", text);
  }
  double value = 0;
  auto [ptr, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Underflow to zero is still a number; only overflow is out of range.
    if (ptr == body.data() + body.size() && belowRange(body)) {
      return body.front() == '-' ? -0.0 : 0.0;
    }
    return utils::MakeError("number out of range \"{}\"", text);
  }
  if (ec != std::errc() || ptr != body.data() + body.size()) {
    return utils::MakeError("invalid number \"{}\"", text);
  }
  if (!std::isfinite(value)) return utils::MakeError("number out of range \"{}\"", text);
  return value;
}

}  // namespace text
