#include "metrics/pacing.h"

#include <chrono>
#include <cstddef>

#include <gtest/gtest.h>

namespace metrics {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(RunTime, FollowsTheIntervalOrThePeriodWhicheverIsLonger) {
  // 1,000 targets × 3 at 1 ms: the packets set the length (fping 5.1 on
  // loopback took 3.24 s); 10 targets at 10 ms: the period does (2.09 s).
  EXPECT_EQ(RunTime(1000, 3, milliseconds(1), milliseconds(1000), milliseconds(0)),
            milliseconds(3300));
  EXPECT_EQ(RunTime(10, 3, milliseconds(10), milliseconds(1000), milliseconds(0)),
            milliseconds(2101));
  EXPECT_EQ(RunTime(10, 3, milliseconds(10), milliseconds(1000), milliseconds(500)),
            milliseconds(2601));
}

TEST(PlanRuns, ChoosesTheFewestRunsAtTheGentlestIntervalThatFit) {
  const struct {
    const char* name;
    std::size_t targets;
    milliseconds available;
    milliseconds floor;
    milliseconds ceiling;
    std::size_t cap;
    int count;
    PacingPlan want;
  } cases[] = {
      // 10 s header less the interrupt's lead; fping's own 1 s period and timeout.
      {"few targets keep one run at fping's interval",
       3,
       milliseconds(8800),
       milliseconds(10),
       milliseconds(10),
       10,
       3,
       {1, 0, milliseconds(10), microseconds(3030300), true}},
      {"2,000 at the 10 ms floor need 8 runs",
       2000,
       milliseconds(8800),
       milliseconds(10),
       milliseconds(10),
       10,
       3,
       {8, 250, milliseconds(10), milliseconds(8575), true}},
      {"2,000 at a 1 ms floor fit one run",
       2000,
       milliseconds(8800),
       milliseconds(1),
       milliseconds(10),
       10,
       3,
       {1, 0, milliseconds(1), milliseconds(7600), true}},
      {"10,000 at a 1 ms floor need 5 runs",
       10000,
       milliseconds(8800),
       milliseconds(1),
       milliseconds(10),
       10,
       3,
       {5, 2000, milliseconds(1), milliseconds(7600), true}},
      {"a slower interval where time allows",
       400,
       milliseconds(8800),
       milliseconds(1),
       milliseconds(10),
       10,
       3,
       {1, 0, milliseconds(6), milliseconds(8320), true}},
      {"one probe each",
       2000,
       milliseconds(8800),
       milliseconds(1),
       milliseconds(10),
       10,
       1,
       {1, 0, milliseconds(3), milliseconds(7200), true}},
      {"a floor above the wanted interval wins",
       3,
       milliseconds(8800),
       milliseconds(20),
       milliseconds(5),
       10,
       3,
       {1, 0, milliseconds(20), microseconds(3060300), true}},
      {"10,000 at the 10 ms floor cannot fit: the cap",
       10000,
       milliseconds(8800),
       milliseconds(10),
       milliseconds(10),
       10,
       3,
       {10, 1000, milliseconds(10), milliseconds(31300), false}},
      {"no more runs than targets",
       4,
       milliseconds(1500),
       milliseconds(10),
       milliseconds(10),
       10,
       1,
       {1, 0, milliseconds(10), microseconds(1040400), true}},
      {"a deadline inside the timeout fits nothing",
       4,
       milliseconds(900),
       milliseconds(10),
       milliseconds(10),
       10,
       1,
       {4, 1, milliseconds(10), microseconds(1010100), false}},
      {"the period alone cannot fit: no split helps",
       5,
       milliseconds(2500),
       milliseconds(10),
       milliseconds(10),
       10,
       3,
       {1, 0, milliseconds(10), microseconds(3050500), false}},
      {"an empty list is one run",
       0,
       milliseconds(8800),
       milliseconds(10),
       milliseconds(10),
       10,
       3,
       {1, 0, milliseconds(10), milliseconds(0), true}},
  };
  for (const auto& c : cases) {
    PacingInput input;
    input.targets = c.targets;
    input.count = c.count;
    input.period = milliseconds(1000);
    input.timeout = milliseconds(1000);
    input.available = c.available;
    input.min_interval = c.floor;
    input.max_interval = c.ceiling;
    input.max_runs = c.cap;
    const PacingPlan got = PlanRuns(input);
    EXPECT_EQ(got.runs, c.want.runs) << c.name;
    EXPECT_EQ(got.per_run, c.want.per_run) << c.name;
    EXPECT_EQ(got.interval, c.want.interval) << c.name;
    EXPECT_EQ(got.expected, c.want.expected) << c.name;
    EXPECT_EQ(got.fits, c.want.fits) << c.name;
    if (got.fits) {
      EXPECT_LE(got.expected, c.available) << c.name;
    }
  }
}

}  // namespace
}  // namespace metrics
