/*
 * Table-driven checks pin down how scalar text becomes a tag, an integer or a floating-point
 * value. Tag cases wrap their text in a node first, while the number parsers take raw text and
 * return an empty result when they reject it. Integers go through two stages, syntax and then
 * range, so an oversized one still parses and fails only on conversion.
 */
#include "platform/yaml/scalar.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace yaml {
namespace {

// The tag decides whether the text gets examined: 8080 with an empty tag resolves to !!int, but
// with "!" it resolves to !!str.
Node plain(std::string value, std::string tag = "") {
  Node node;
  node.kind = Kind::kScalar;
  node.value = std::move(value);
  node.tag = std::move(tag);
  return node;
}

// An explicit tag wins even where the text contradicts it, as with abc under !!int. Without one,
// spelling matters: NULL is null but nULL is a string, and 08 becomes a float because 8 is no
// octal digit, while 017 is an integer.
TEST(ResolvedTag, TypesScalarsByTextAndQuoting) {
  static const struct {
    std::string value;
    std::string tag;
    std::string want;
  } cases[] = {
      {"", "", "!!null"},         {"~", "", "!!null"},       {"Null", "", "!!null"},
      {"NULL", "", "!!null"},     {"nULL", "", "!!str"},     {"yes", "", "!!bool"},
      {"Off", "", "!!bool"},      {"n", "", "!!bool"},       {"yEs", "", "!!str"},
      {"8080", "", "!!int"},      {"0x1F", "", "!!int"},     {"0o17", "", "!!int"},
      {"017", "", "!!int"},       {"0b101", "", "!!int"},    {"1_000", "", "!!int"},
      {"-12", "", "!!int"},       {"+12", "", "!!int"},      {"99999999999999999999", "", "!!int"},
      {"1.5", "", "!!float"},     {"1e3", "", "!!float"},    {".5", "", "!!float"},
      {"08", "", "!!float"},      {".inf", "", "!!float"},   {"-.Inf", "", "!!float"},
      {".NaN", "", "!!float"},    {"0x", "", "!!str"},       {"1.5h", "", "!!str"},
      {"abc", "", "!!str"},       {"8080", "!", "!!str"},    {"yes", "!", "!!str"},
      {"8080", "!!str", "!!str"}, {"abc", "!!int", "!!int"}, {"x", "!local", "!local"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolvedTag(plain(c.value, c.tag)), c.want) << c.value << " tag " << c.tag;
  }
  // Collections carry no scalar text here, so the kind alone has to produce the tag.
  Node seq;
  seq.kind = Kind::kSequence;
  EXPECT_EQ(ResolvedTag(seq), "!!seq");
  Node map;
  map.kind = Kind::kMapping;
  EXPECT_EQ(ResolvedTag(map), "!!map");
}

TEST(ParseInt, ReadsEveryBaseAndChecksTheSignedRange) {
  static const struct {
    std::string text;
    std::optional<std::int64_t> want;  // nullopt: an integer that does not fit
  } cases[] = {
      {"0", 0},
      {"9100", 9100},
      {"-9100", -9100},
      {"+9100", 9100},
      {"0x23_8C", 0x238C},
      {"0X238c", 0x238C},
      {"0o21614", 9100},
      {"021614", 9100},
      {"0b10001110001100", 9100},
      {"-0b1", -1},
      {"9_100", 9100},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"0xFFFFFFFFFFFFFFFFFF", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = ParseInt(c.text);
    // Must stop the test on failure, since the next line dereferences the result.
    // 9223372036854775808 passes here and gives nullopt only from ToInt64.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->ToInt64(), c.want) << c.text;
  }
  // A leading zero selects octal, so 019 fails on its 9.
  for (const char* text : {"", "-", "0x", "0b2", "019", "1.0", "12a", "abc", "1 2"}) {
    EXPECT_FALSE(ParseInt(text)) << text;
  }
}

TEST(TruncateToInt64, TruncatesTowardZeroWithinRange) {
  EXPECT_EQ(TruncateToInt64(9100.9), 9100);
  EXPECT_EQ(TruncateToInt64(-9100.9), -9100);
  EXPECT_EQ(TruncateToInt64(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
  // This is 2^63, one above the int64 maximum. That maximum has no exact double and rounds up to
  // this value, so a bound check written as <= max would let it through.
  EXPECT_EQ(TruncateToInt64(9223372036854775808.0), std::nullopt);
  EXPECT_EQ(TruncateToInt64(std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(TruncateToInt64(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
}

TEST(ParseFloat, ReadsYamlFloatsOnly) {
  EXPECT_EQ(ParseFloat("1.5"), 1.5);
  EXPECT_EQ(ParseFloat("+1.5e3"), 1500.0);
  EXPECT_EQ(ParseFloat("-.5"), -0.5);
  EXPECT_EQ(ParseFloat("1_000.5"), 1000.5);
  // Magnitudes beyond the range of double still parse: overflow gives infinity and underflow gives
  // zero.
  EXPECT_EQ(ParseFloat("1e999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ParseFloat("1e-999"), 0.0);
  // NaN never equals itself, so EXPECT_EQ cannot be used.
  EXPECT_TRUE(std::isnan(*ParseFloat(".nan")));
  // The C library's strtod would accept inf, nan and 0x1p3, which must fail here.
  for (const char* text : {"", ".", "e3", "1e", "1.5h", "inf", "nan", "0x1p3", "1,5"}) {
    EXPECT_FALSE(ParseFloat(text)) << text;
  }
}

}  // namespace
}  // namespace yaml
