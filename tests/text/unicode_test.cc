#include "platform/text/unicode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/number.h"

namespace text {
namespace {

TEST(SplitFields, SplitsAtEveryUnicodeWhiteSpace) {
  static const struct {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {" \t\r\n", {}},
      {"a b", {"a", "b"}},
      {"  a\t\tb  ", {"a", "b"}},
      {"a\u00a0b\u2003c\u3000d\u0085e\u1680f", {"a", "b", "c", "d", "e", "f"}},
      {"a\u200bb", {"a\u200bb"}},           // zero-width space is not White_Space
      {"a\xc2 b", {"a\xc2", "b"}},          // invalid bytes stay in their field
      {"a\xa0" "b", {"a\xa0" "b"}},         // a lone 0xA0 byte is not U+00A0
      {"x\vy\fz", {"x", "y", "z"}},
  };
  for (const auto& c : cases) {
    auto got = SplitFields(c.line);
    std::vector<std::string> fields(got.begin(), got.end());
    EXPECT_EQ(fields, c.want) << c.line;
  }
}

TEST(TrimSpace, RemovesWhiteSpaceAtBothEnds) {
  EXPECT_EQ(TrimSpace(" router1 "), "router1");
  EXPECT_EQ(TrimSpace("\u3000a b\u00a0"), "a b");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(TrimSpace("a\xc2"), "a\xc2");
}

TEST(IsValidUtf8, TellsWellFormedFromBroken) {
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("\u00e9\u4e2d\U0001f600\ufffd"));
  EXPECT_FALSE(IsValidUtf8("\xff"));
  EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(IsValidUtf8("\xe4\xb8"));      // truncated
}

TEST(ParseFloat, ReadsOnlyWholeDecimalNumbers) {
  static const struct {
    const char* text;
    double want;
  } cases[] = {{"0.50", 0.5}, {"-1.5", -1.5}, {"+2", 2}, {"1e3", 1000}, {".5", 0.5},
               {"5.", 5},     {"1E-2", 0.01}, {"1e-400", 0}};
  for (const auto& c : cases) {
    auto got = ParseFloat(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_DOUBLE_EQ(*got, c.want) << c.text;
  }
  for (const char* bad : {"", "12ms", "1,5", "--", "-", ".", "inf", "nan", "0x10", "1e", "+-1", "1e999", " 1"}) {
    EXPECT_FALSE(ParseFloat(bad)) << bad;
  }
  EXPECT_EQ(ParseFloat("1e999").error().message(), "number out of range \"1e999\"");
  EXPECT_EQ(ParseFloat("abc").error().message(), "invalid number \"abc\"");
}

TEST(ParseFloat, ReadsOnlyTrueUnderflowAsZero) {
  const std::string zeros(400, '0');
  for (const std::string& tiny : std::vector<std::string>{"1e-400", "-1e-400", "123e-500", "0.001e-330", "0." + zeros + "1",
                                 "0." + zeros + "1e5", "1e-99999999999999999999"}) {
    auto got = ParseFloat(tiny);
    ASSERT_TRUE(got) << tiny;
    EXPECT_EQ(*got, 0.0) << tiny;
  }
  // A long mantissa outweighs a small negative exponent: these overflow.
  for (const std::string& huge : std::vector<std::string>{"1" + zeros + "e-5", "-1" + zeros + "e-5", "1" + zeros,
                                 "0." + zeros + "1e800", "1e99999999999999999999"}) {
    auto got = ParseFloat(huge);
    ASSERT_FALSE(got) << huge;
    EXPECT_EQ(got.error().message(), "number out of range \"" + huge + "\"");
  }
}

}  // namespace
}  // namespace text
