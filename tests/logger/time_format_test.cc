#include "logger/time_format.h"

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "logger/fake_clock.h"

namespace logger {
namespace {

using logger_test::Utc;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(AppendRfc3339Nano, DropsTrailingZerosAndNamesTheOffset) {
  static const struct {
    std::chrono::system_clock::time_point time;
    std::chrono::seconds offset;
    const char* want;
  } cases[] = {
      {Utc(2025, 3, 14, 1, 26, 53, nanoseconds(500'000'000)), hours(8),
       "2025-03-14T09:26:53.5+08:00"},
      {Utc(2025, 3, 14, 1, 26, 53), hours(8), "2025-03-14T09:26:53+08:00"},
      {Utc(2025, 3, 14, 1, 26, 53, nanoseconds(123'456'789)), seconds(0),
       "2025-03-14T01:26:53.123456789Z"},
      {Utc(2025, 3, 14, 1, 26, 53, nanoseconds(1)), seconds(0), "2025-03-14T01:26:53.000000001Z"},
      {Utc(2025, 3, 14, 1, 26, 53, nanoseconds(120'000)), seconds(0), "2025-03-14T01:26:53.00012Z"},
      // West of UTC the local date is the day before.
      {Utc(2025, 3, 14, 1, 26, 53), -(hours(3) + minutes(30)), "2025-03-13T21:56:53-03:30"},
      {Utc(2024, 12, 31, 20, 0, 0), hours(5) + minutes(45), "2025-01-01T01:45:00+05:45"},
      {Utc(2024, 2, 29, 23, 59, 59, nanoseconds(999'999'999)), seconds(0),
       "2024-02-29T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    AppendRfc3339Nano(out, c.time, c.offset);
    EXPECT_EQ(out, std::string("x") + c.want);
  }
}

TEST(LocalOffset, FollowsTheProcessTimeZone) {
  const char* saved = ::getenv("TZ");
  const std::string old = saved == nullptr ? "" : saved;
  ::setenv("TZ", "XST-8", 1);
  ::tzset();
  const auto east = LocalOffset(Utc(2025, 3, 14, 1, 26, 53));
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const auto utc = LocalOffset(Utc(2025, 3, 14, 1, 26, 53));
  if (saved == nullptr) {
    ::unsetenv("TZ");
  } else {
    ::setenv("TZ", old.c_str(), 1);
  }
  ::tzset();
  EXPECT_EQ(east, hours(8));
  EXPECT_EQ(utc, seconds(0));
}

}  // namespace
}  // namespace logger
