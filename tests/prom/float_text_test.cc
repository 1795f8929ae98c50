#include "platform/prom/float_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace prom {
namespace {

TEST(AppendFloat, WritesShortestTextWithGoStyleExponent) {
  static const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.375, "0.375"},
      {4, "4"},
      {1e6, "1e+06"},
      {1.5e-5, "1.5e-05"},
      {-1.5, "-1.5"},
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {100, "100"},
      {999999, "999999"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {12.5, "12.5"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1e6, "-1e+06"},
      {999999.5, "999999.5"},
      {100000.25, "100000.25"},
      {123456789, "1.23456789e+08"},
      {-0.00012, "-0.00012"},
      {9.999999999999999e-05, "9.999999999999999e-05"},
      {1.0000000000000002, "1.0000000000000002"},
      {1e15, "1e+15"},
      // Whole numbers up to 2^53 and past it, where doubles are 2 apart.
      {9007199254740991.0, "9.007199254740991e+15"},
      {9007199254740992.0, "9.007199254740992e+15"},
      {9007199254740994.0, "9.007199254740994e+15"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {-1e22, "-1e+22"},
      {1.5e-300, "1.5e-300"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
      {-std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    // Appends after what is there, as the encoder writes a line.
    std::string out = "m ";
    AppendFloat(out, c.value);
    EXPECT_EQ(out, std::string("m ") + c.text);
  }
}

// In the plain range the text is the shortest that reads back, which
// to_chars in fixed form gives by other means: checked on the values probes
// make (short decimals, their sums and averages) and on arbitrary doubles.
TEST(AppendFloat, WritesTheShortestPlainTextThatReadsBack) {
  std::mt19937_64 random(17);
  std::vector<double> values = {1e-4, 0.1, 0.3, 0.7, 999999.5, 123456.123456, 0.000123};
  const auto decimal = [&random](unsigned digits) {
    const double scale = std::pow(10.0, static_cast<double>(random() % (digits + 1)));
    return static_cast<double>(random() % 1000000000) / scale / 1000.0;
  };
  for (int i = 0; i < 20000; ++i) {
    const double a = decimal(3u);
    const double sum = a + decimal(3u) + decimal(3u);
    values.insert(values.end(), {a, decimal(9u), sum, sum / 3, std::nextafter(a, 1e9)});
    values.push_back(std::bit_cast<double>(random()));
  }
  for (double value : values) {
    for (const double v : {value, -value}) {
      if (!std::isfinite(v) || std::fabs(v) < 1e-4 || std::fabs(v) >= 1e6) continue;
      char want[400];
      const auto end = std::to_chars(want, want + sizeof want, v, std::chars_format::fixed).ptr;
      std::string out;
      AppendFloat(out, v);
      ASSERT_EQ(out, std::string(want, end)) << std::bit_cast<std::uint64_t>(v);
    }
  }
}

}  // namespace
}  // namespace prom
