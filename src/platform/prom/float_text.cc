#include "platform/prom/float_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include <fmt/compile.h>

namespace prom {
namespace {

// Writes the shortest text that reads back as `value`, a finite nonzero
// number, laid out as the Prometheus text format prints it.
char* writeShortest(char* out, double value) {
  // to_chars gives the shortest round-trip digits; the layout around them
  // is ours, since its own choice between plain and exponent form differs
  // from what scrapers and other exporters print.
  char buffer[64];
  const auto converted =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(converted.ptr - buffer));

  std::size_t pos = 0;
  if (text[pos] == '-') {
    *out++ = '-';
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
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      out = std::copy_n(digits + 1, count - 1, out);
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) *out++ = '0';
    return std::to_chars(out, out + 4, magnitude).ptr;
  }
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    out = std::fill_n(out, -exponent - 1, '0');
    return std::copy_n(digits, count, out);
  }
  const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
  if (count <= integer_digits) {
    out = std::copy_n(digits, count, out);
    return std::fill_n(out, integer_digits - count, '0');
  }
  out = std::copy_n(digits, integer_digits, out);
  *out++ = '.';
  return std::copy_n(digits + integer_digits, count - integer_digits, out);
}

// Writes `value`, finite and not whole, of magnitude in [1e-4, 1e6), with
// the fewest fraction digits, at most six, that read back as it, and
// returns the end of what it wrote; or returns nullptr when it needs more.
// Decimals of six fraction digits or fewer lie a millionth or more apart,
// far wider than doubles below 1e6 are spaced, so at most one of each
// length reads back as `value`, and the scaled value then lies within a
// hair of it: rounding finds it. Trying one to six digits in turn thus
// gives the shortest text there is, Dragonbox's, for a fraction of its
// cost. Probe times and their sums nearly always end within six digits;
// averages mostly do not and go on to Dragonbox.
char* writeFewDecimals(char* out, double value) {
  static constexpr double kScales[] = {1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
  const double magnitude = std::fabs(value);
  for (std::size_t k = 0; k < std::size(kScales); ++k) {
    // Off by one only just below a half, far from any decimal that reads back.
    // NOLINTNEXTLINE(bugprone-incorrect-roundings)
    const auto scaled = static_cast<std::uint64_t>(magnitude * kScales[k] + 0.5);
    if (static_cast<double>(scaled) / kScales[k] != magnitude) continue;
    if (value < 0) *out++ = '-';
    const auto unit = static_cast<std::uint64_t>(kScales[k]);
    out = std::to_chars(out, out + kMaxFloatText, scaled / unit).ptr;
    *out++ = '.';
    std::uint64_t fraction = scaled % unit;
    for (std::size_t d = k + 1; d-- > 0; fraction /= 10) {
      out[d] = static_cast<char>('0' + fraction % 10);
    }
    return out + k + 1;
  }
  return nullptr;
}

}  // namespace

char* WriteFloat(char* out, double value) {
  if (std::isnan(value)) return std::copy_n("NaN", 3, out);
  if (std::isinf(value)) return std::copy_n(value > 0 ? "+Inf" : "-Inf", 4, out);
  if (value == 0) {
    *out = '0';
    return out + 1;
  }
  // Counts are the common case; whole numbers below 1e6 print plainly.
  if (value > -1e6 && value < 1e6) {
    if (const auto whole = static_cast<long long>(value); static_cast<double>(whole) == value) {
      return std::to_chars(out, out + kMaxFloatText, whole).ptr;
    }
    // In the plain range fmt's shortest form is ours, digit for digit, and
    // Dragonbox finds it in about half the time of to_chars plus the
    // layout below; probe values fall here nearly always.
    if (std::fabs(value) >= 1e-4) {
      if (char* end = writeFewDecimals(out, value)) return end;
      return fmt::format_to(out, FMT_COMPILE("{}"), value);
    }
  }
  return writeShortest(out, value);
}

void AppendFloat(std::string& out, double value) {
  char text[kMaxFloatText];
  out.append(text, WriteFloat(text, value));
}

}  // namespace prom
