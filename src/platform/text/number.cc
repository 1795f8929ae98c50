#include "platform/text/number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace text {
namespace {

// Reports whether a well-formed decimal that from_chars found outside the
// double range lies below it (an underflow, which reads as zero) rather
// than above it: whether its magnitude is below one. from_chars reports
// both alike. Works from the place of the first significant digit and the
// exponent, since a small exponent does not make a long mantissa small.
bool belowRange(std::string_view body) {
  const std::size_t e = std::min(body.find_first_of("eE"), body.size());
  const std::string_view mantissa = body.substr(0, e);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  // All zeros reads as zero, which is never out of range.
  if (first == std::string_view::npos) return true;
  // The power of ten of the first significant digit.
  std::int64_t magnitude = first < point ? static_cast<std::int64_t>(point - first) - 1
                                         : -static_cast<std::int64_t>(first - point);
  if (e < body.size()) {
    std::string_view digits = body.substr(e + 1);
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    // Beyond this every exponent decides alike, and the sum cannot wrap:
    // no text is long enough to outweigh it.
    constexpr std::int64_t kFar = INT64_MAX / 4;
    std::int64_t exponent = kFar;
    std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
    exponent = std::min(exponent, kFar);
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude < 0;
}

}  // namespace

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
  // Only plain decimal notation is a number here: no "inf", "nan" or hex forms.
  for (char c : body) {
    bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
    if (!ok) return utils::MakeError("invalid number \"{}\"", text);
  }
  double value = 0;
  const char* const end = body.data() + body.size();
  auto [ptr, ec] = std::from_chars(body.data(), end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Underflow to zero is still a number; only overflow is out of range.
    if (ptr == end && belowRange(body)) return body.front() == '-' ? -0.0 : 0.0;
    return utils::MakeError("number out of range \"{}\"", text);
  }
  if (ec != std::errc() || ptr != end) return utils::MakeError("invalid number \"{}\"", text);
  if (!std::isfinite(value)) return utils::MakeError("number out of range \"{}\"", text);
  return value;
}

}  // namespace text
