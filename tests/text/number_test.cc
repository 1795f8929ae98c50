#include "platform/text/number.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(ParseFloat, ReadsOnlyWholeDecimalNumbers) {
  static const struct {
    const char* text;
    double want;
  } cases[] = {{"0.50", 0.5}, {"-1.5", -1.5}, {"+2", 2},      {"1e3", 1000},
               {".5", 0.5},   {"5.", 5},      {"1E-2", 0.01}, {"1e-400", 0}};
  for (const auto& c : cases) {
    auto got = ParseFloat(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_DOUBLE_EQ(*got, c.want) << c.text;
  }
  for (const char* bad :
       {"", "12ms", "1,5", "--", "-", ".", "inf", "nan", "0x10", "1e", "+-1", "1e999", " 1"}) {
    EXPECT_FALSE(ParseFloat(bad)) << bad;
  }
  EXPECT_EQ(ParseFloat("1e999").error().message(), "number out of range \"1e999\"");
  EXPECT_EQ(ParseFloat("abc").error().message(), "invalid number \"abc\"");
}

TEST(ParseFloat, ReadsOnlyTrueUnderflowAsZero) {
  const std::string zeros(400, '0');
  for (const std::string& tiny : std::vector<std::string>{
           "1e-400", "-1e-400", "123e-500", "0.001e-330", "0." + zeros + "1", "0." + zeros + "1e5",
           "-0." + zeros + "1e+5", "1e-99999999999999999999"}) {
    auto got = ParseFloat(tiny);
    ASSERT_TRUE(got) << tiny;
    EXPECT_EQ(*got, 0.0) << tiny;
    EXPECT_EQ(std::signbit(*got), tiny.front() == '-') << tiny;
  }
  // A long mantissa outweighs a small negative exponent: these overflow.
  for (const std::string& huge :
       std::vector<std::string>{"1" + zeros + "e-5", "-1" + zeros + "e-5", "1" + zeros,
                                "0." + zeros + "1e800", "1e99999999999999999999"}) {
    auto got = ParseFloat(huge);
    ASSERT_FALSE(got) << huge;
    EXPECT_EQ(got.error().message(), "number out of range \"" + huge + "\"");
  }
}

}  // namespace
}  // namespace text
