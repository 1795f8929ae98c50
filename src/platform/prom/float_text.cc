#include "platform/prom/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/compile.h>

namespace prom {
namespace {

// Appends the shortest text that reads back as `value`, a finite nonzero
// number, laid out as the Prometheus text format prints it.
void appendShortest(std::string& out, double value) {
  // to_chars gives the shortest round-trip digits; the layout around them
  // is ours, since its own choice between plain and exponent form differs
  // from what scrapers and other exporters print.
  char buffer[64];
  const auto converted =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(converted.ptr - buffer));

  std::size_t pos = 0;
  if (text[pos] == '-') {
    out.push_back('-');
    ++pos;
  }
  const std::size_t e = text.find('e');
  char digits[32];
  std::size_t count = 0;
  for (std::size_t i = pos; i < e; ++i) {
    if (text[i] != '.') digits[count++] = text[i];
  }
  int exponent = 0;
  const char* exponent_begin = text.data() + e + 1;
  if (*exponent_begin == '+') ++exponent_begin;
  std::from_chars(exponent_begin, text.data() + text.size(), exponent);

  if (exponent < -4 || exponent >= 6) {
    out.push_back(digits[0]);
    if (count > 1) {
      out.push_back('.');
      out.append(digits + 1, count - 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out.push_back('0');
    char exponent_text[8];
    const auto written =
        std::to_chars(exponent_text, exponent_text + sizeof(exponent_text), magnitude);
    out.append(exponent_text, written.ptr);
    return;
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, count);
    return;
  }
  const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
  if (count <= integer_digits) {
    out.append(digits, count);
    out.append(integer_digits - count, '0');
    return;
  }
  out.append(digits, integer_digits);
  out.push_back('.');
  out.append(digits + integer_digits, count - integer_digits);
}

}  // namespace

void AppendFloat(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (value == 0) {
    out.push_back('0');
    return;
  }
  // Counts are the common case; whole numbers below 1e6 print plainly.
  if (value > -1e6 && value < 1e6 && value == std::trunc(value)) {
    char digits[16];
    const auto written =
        std::to_chars(digits, digits + sizeof(digits), static_cast<long long>(value));
    out.append(digits, written.ptr);
    return;
  }
  // In the plain range fmt's shortest form is ours, digit for digit, and
  // Dragonbox finds it in about half the time of to_chars plus the layout
  // below; probe values fall here nearly always.
  if (const double magnitude = std::fabs(value); magnitude >= 1e-4 && magnitude < 1e6) {
    char plain[32];
    char* end = fmt::format_to(plain, FMT_COMPILE("{}"), value);
    out.append(plain, end);
    return;
  }
  appendShortest(out, value);
}

}  // namespace prom
