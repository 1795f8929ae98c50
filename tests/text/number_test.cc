#include "platform/text/number.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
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
  for (const std::string& tiny :
       std::vector<std::string>{"1e-400", "-1e-400", "123e-500", "0.001e-330", "0." + zeros + "1",
                                "0." + zeros + "1e5", "1e-99999999999999999999"}) {
    auto got = ParseFloat(tiny);
    ASSERT_TRUE(got) << tiny;
    EXPECT_EQ(*got, 0.0) << tiny;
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

// Short decimals take a quicker path than the rest; it must round exactly as
// the general one, bit for bit, including at the edges of its range.
TEST(ParseFloat, ShortDecimalsReadBitForBitAsTheGeneralPath) {
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "0.0",
                                    "-0.0",
                                    "007.50",
                                    "9007199254740993",
                                    "999999999999999",
                                    "0.1234567890123456789012",
                                    "0.000000000000000000001",
                                    "123456789012345.6"};
  std::mt19937_64 random(14);
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 17);
    std::string text = random() % 2 ? "-" : "";
    for (int d = 0; d < digits; ++d) text.push_back(static_cast<char>('0' + random() % 10));
    const auto point = random() % (text.size() + 1);
    if (point > (text[0] == '-' ? 1u : 0u) && point < text.size()) text.insert(point, ".");
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    double want = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), want);
    ASSERT_EQ(error, std::errc()) << text;
    auto got = ParseFloat(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(want)) << text;
  }
}

}  // namespace
}  // namespace text
