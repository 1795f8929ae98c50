/*
 * Pins down which texts ParseTruncatedInteger() accepts, how it rounds them and how it words its
 * errors, then how Convert() wraps such an error for one option. Both return a result that holds
 * either a value or an error, so each test asserts which of the two it has before reading it.
 */
#include "platform/flags/convert.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace flags {
namespace {

TEST(ParseTruncatedInteger, TruncatesDecimalsTowardZero) {
  // 1e-400 is too small for a double and counts as 0, not as out of range. Just below 2^63 doubles
  // lie 1024 apart, which makes 2^63 - 1024 the largest one that fits.
  static const struct {
    const char *text;
    std::int64_t value;
  } cases[] = {
      {"100", 100},
      {"+7", 7},
      {"2.9", 2},
      {"-2.9", -2},
      {".5", 0},
      {"5.", 5},
      {"1e3", 1000},
      {"2.5E-1", 0},
      {"1e-400", 0},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854774784", 9223372036854774784},  // the largest double below 2^63
  };
  for (const auto &c : cases) {
    auto value = ParseTruncatedInteger(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().message();
    EXPECT_EQ(*value, c.value) << c.text;
  }
}

TEST(ParseTruncatedInteger, RejectsNonNumbersAndOutOfRange) {
  // The range is not symmetric: 2^63 fails although -2^63 is accepted. 1e400 overflows even a
  // double, yet it is reported as out of range because its syntax is valid.
  static const struct {
    const char *text;
    const char *message;
  } errors[] = {
      {"", "\"\" is not a decimal number"},
      {"abc", "\"abc\" is not a decimal number"},
      {"inf", "\"inf\" is not a decimal number"},
      {"NaN", "\"NaN\" is not a decimal number"},
      {"0x10", "\"0x10\" is not a decimal number"},
      {"1e", "\"1e\" is not a decimal number"},
      {" 1", "\" 1\" is not a decimal number"},
      {"1.2.3", "\"1.2.3\" is not a decimal number"},
      {"9223372036854775808", "\"9223372036854775808\" is outside the signed 64-bit integer range"},
      {"-9.3e18", "\"-9.3e18\" is outside the signed 64-bit integer range"},
      {"1e400", "\"1e400\" is outside the signed 64-bit integer range"},
  };
  for (const auto &e : errors) {
    auto value = ParseTruncatedInteger(e.text);
    ASSERT_FALSE(value) << e.text;
    EXPECT_EQ(value.error().message(), e.message);
  }
}

TEST(Convert, NamesTheOptionAndValueInItsMessage) {
  Option option("rate_limit_interval", "");
  option.Duration();
  auto value = Convert(option, "1h\n");
  ASSERT_FALSE(value);
  // The value ends in a real newline, which has to appear escaped so that the message stays on one
  // line.
  EXPECT_EQ(value.error().message().find('\n'), std::string::npos) << value.error().message();
  EXPECT_TRUE(value.error().message().starts_with(
      "invalid value \"1h\\n\" for flag --rate_limit_interval: "))
      << value.error().message();
}

}  // namespace
}  // namespace flags
