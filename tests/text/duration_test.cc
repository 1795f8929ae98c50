#include "platform/text/duration.h"

#include <gtest/gtest.h>

namespace text {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(ParseDuration, ReadsValidTexts) {
  static const struct {
    const char* text;
    nanoseconds want;
  } cases[] = {
      {"0", nanoseconds(0)},
      {"-0", nanoseconds(0)},
      {"1s", seconds(1)},
      {"24h", hours(24)},
      {"1.5h", minutes(90)},
      {"1h30m", minutes(90)},
      {"300ms", milliseconds(300)},
      {"1m30s", seconds(90)},
      {"10us", nanoseconds(10'000)},
      {"10\u00b5s", nanoseconds(10'000)},
      {"10\u03bcs", nanoseconds(10'000)},
      {"7ns", nanoseconds(7)},
      {".5s", milliseconds(500)},
      {"-1.5s", milliseconds(-1500)},
      {"+2m", minutes(2)},
      {"9223372036854775807ns", nanoseconds(INT64_MAX)},
      {"-9223372036854775808ns", nanoseconds(INT64_MIN)},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// Fractions are exact: the nanoseconds are those of the decimal text,
// rounded down, never a binary approximation of it.
TEST(ParseDuration, ReadsFractionsExactly) {
  static const struct {
    const char* text;
    std::int64_t want_ns;
  } cases[] = {
      {"5.5215ms", 5'521'500},
      {"34.044945008s", 34'044'945'008},
      {"0.000000001s", 1},
      {"0.0000000019s", 1},
      {"0.9999999999s", 999'999'999},
      {"1.000000001s", 1'000'000'001},
      {"0.1ns", 0},
      {"1.9ns", 1},
      {"0.3h", 1'080'000'000'000},
      {"1.0000000000000000000000000000001h", 3'600'000'000'000},
      {"2.999999999999999999999999m", 179'999'999'999},
      {"9223372036.854775807s", INT64_MAX},
      {"-9223372036.854775808s", INT64_MIN},
      {"1.5s1.5ms", 1'501'500'000},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->count(), c.want_ns) << c.text;
  }
}

TEST(ParseDuration, RejectsBadTexts) {
  static const struct {
    const char* text;
    const char* error;
  } errors[] = {
      {"", "invalid duration \"\""},
      {"90", "missing unit in duration \"90\""},
      {"1x", "unknown unit \"x\" in duration \"1x\""},
      {"s", "invalid duration \"s\""},
      {".s", "invalid duration \".s\""},
      {"1h-1m", "unknown unit \"h-\" in duration \"1h-1m\""},
      {"9223372036854775808ns", "duration out of range \"9223372036854775808ns\""},
      {"3000000h", "duration out of range \"3000000h\""},
      {"99999999999999999999s", "duration out of range \"99999999999999999999s\""},
      {"9223372036.854775808s", "duration out of range \"9223372036.854775808s\""},
  };
  for (const auto& e : errors) {
    auto got = ParseDuration(e.text);
    ASSERT_FALSE(got) << e.text;
    EXPECT_EQ(got.error().message(), e.error);
  }
}

TEST(FormatDuration, WritesOperatorForm) {
  static const struct {
    nanoseconds value;
    const char* want;
  } cases[] = {
      {seconds(1), "1s"},           {seconds(90), "1m30s"},       {hours(1), "1h0m0s"},
      {milliseconds(1500), "1.5s"}, {milliseconds(500), "500ms"}, {nanoseconds(1500), "1.5\u00b5s"},
      {nanoseconds(0), "0s"},       {nanoseconds(7), "7ns"},      {seconds(-90), "-1m30s"},
      {hours(168), "168h0m0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.value), c.want);
}

}  // namespace
}  // namespace text
