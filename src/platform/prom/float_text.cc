#include "platform/prom/float_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace prom {
namespace {

// Copies `part` to `out` and returns the end of the copy.
char* copyTo(char* out, std::string_view part) { return std::copy(part.begin(), part.end(), out); }

// Writes the shortest text that reads back as `value`, finite and not zero,
// at `out` and returns the end of what it wrote. to_chars gives the
// shortest round-trip digits; the layout around them is the exposition's,
// since to_chars's own choice between plain and exponent form differs from
// what scrapers and other exporters print.
char* writeShortest(char* out, double value) {
  char buffer[kMaxFloatText];
  const char* const end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  if (text.front() == '-') {
    *out++ = '-';
    text.remove_prefix(1);
  }
  // The text is "d", or "d.ddd", then "e" and the decimal exponent of d.
  const std::size_t e = text.rfind('e');
  const char first = text[0];
  const std::string_view rest = e > 2 ? text.substr(2, e - 2) : std::string_view();
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  if (exponent < -4 || exponent >= 6) {
    *out++ = first;
    if (!rest.empty()) {
      *out++ = '.';
      out = copyTo(out, rest);
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    if (std::abs(exponent) < 10) *out++ = '0';
    return std::to_chars(out, out + 4, std::abs(exponent)).ptr;
  }
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    out = std::fill_n(out, -exponent - 1, '0');
    *out++ = first;
    return copyTo(out, rest);
  }
  // As many digits before the point as the exponent says, zeros making up
  // any that the digits lack.
  const auto point = static_cast<std::size_t>(exponent);
  *out++ = first;
  if (rest.size() <= point) {
    out = copyTo(out, rest);
    return std::fill_n(out, point - rest.size(), '0');
  }
  out = copyTo(out, rest.substr(0, point));
  *out++ = '.';
  return copyTo(out, rest.substr(point));
}

}  // namespace

char* WriteFloat(char* out, double value) {
  if (std::isnan(value)) return copyTo(out, "NaN");
  if (std::isinf(value)) return copyTo(out, value > 0 ? "+Inf" : "-Inf");
  if (value == 0) {
    *out = '0';  // negative zero too
    return out + 1;
  }
  // Counts are the common case: whole numbers below 1e6 print plainly.
  if (std::fabs(value) < 1e6) {
    if (const auto whole = static_cast<long long>(value); static_cast<double>(whole) == value) {
      return std::to_chars(out, out + kMaxFloatText, whole).ptr;
    }
  }
  return writeShortest(out, value);
}

void AppendFloat(std::string& out, double value) {
  char text[kMaxFloatText];
  out.append(text, WriteFloat(text, value));
}

}  // namespace prom
