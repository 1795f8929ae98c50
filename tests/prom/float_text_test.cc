#include "platform/prom/float_text.h"

#include <cmath>
#include <limits>
#include <string>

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
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    // Appends after what is there, as the encoder writes a line.
    std::string out = "m ";
    AppendFloat(out, c.value);
    EXPECT_EQ(out, std::string("m ") + c.text);
  }
}

}  // namespace
}  // namespace prom
