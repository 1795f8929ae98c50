#include "utils/allocator.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace utils {
namespace {

using Clock = HeapTrimmer::Clock;
using Period = HeapTrimmer::Period;
constexpr std::size_t kMiB = 1 << 20;

// Plays ticks one second apart and returns which of them asked for a trim;
// a trim gives back everything above `floor`.
struct Step {
  Period period;
  std::size_t resident;
};

std::vector<bool> play(HeapTrimmer& trimmer, const std::vector<Step>& steps, std::size_t floor,
                       Clock::time_point& now) {
  std::vector<bool> trims;
  for (const auto& step : steps) {
    now += std::chrono::seconds(1);
    const bool trim = trimmer.Tick(step.period, step.resident, now);
    if (trim) trimmer.Trimmed(step.resident, std::min(step.resident, floor), now);
    trims.push_back(trim);
  }
  return trims;
}

TEST(HeapTrimmer, TrimsStartUpThenKeepsWhatOneScrapeAtATimeNeeds) {
  HeapTrimmer trimmer;
  Clock::time_point now{};
  const auto trims = play(trimmer,
                          {
                              {{0, 0}, 6 * kMiB},   // start-up: trimmed, the floor
                              {{1, 1}, 20 * kMiB},  // a scrape running
                              {{0, 1}, 21 * kMiB},  // it ended
                              {{0, 0}, 21 * kMiB},  // idle
                              {{0, 1}, 21 * kMiB},  // the next one, alone
                              {{0, 0}, 21 * kMiB},
                          },
                          6 * kMiB, now);
  EXPECT_EQ(trims, (std::vector<bool>{true, false, false, false, false, false}));
  EXPECT_EQ(trimmer.budget(), 21 * kMiB + 21 * kMiB / 4 + kMiB);
}

TEST(HeapTrimmer, GivesBackWhatABurstLeft) {
  HeapTrimmer trimmer;
  Clock::time_point now{};
  const auto trims = play(trimmer,
                          {
                              {{0, 0}, 6 * kMiB},
                              {{0, 1}, 21 * kMiB},     // one scrape alone
                              {{50, 50}, 200 * kMiB},  // a burst: never while it runs
                              {{0, 50}, 230 * kMiB},   // its end: trimmed at once
                              {{0, 0}, 21 * kMiB},     // and not again
                              {{0, 1}, 21 * kMiB},
                          },
                          21 * kMiB, now);
  EXPECT_EQ(trims, (std::vector<bool>{true, false, false, true, false, false}));
}

TEST(HeapTrimmer, OverlapThatLeftLittleIsNoReasonToTrim) {
  HeapTrimmer trimmer;
  Clock::time_point now{};
  const auto trims = play(trimmer,
                          {
                              {{0, 0}, 6 * kMiB},
                              {{0, 1}, 21 * kMiB},
                              {{0, 2}, 22 * kMiB},
                              {{0, 1}, 21 * kMiB},  // alone again: learns nothing new
                          },
                          6 * kMiB, now);
  EXPECT_EQ(trims, (std::vector<bool>{true, false, false, false}));
}

TEST(HeapTrimmer, GivesBackClosedConnectionsAndBacksOffWhileMemoryIsInUse) {
  HeapTrimmer trimmer;
  Clock::time_point now{};
  // Connections held: trims give nothing back, so they are spaced out.
  std::vector<Step> steps = {{{0, 0}, 6 * kMiB}};
  for (int i = 0; i < 8; ++i) steps.push_back({{0, 0}, 34 * kMiB});
  auto trims = play(trimmer, steps, 34 * kMiB, now);
  EXPECT_EQ(trims, (std::vector<bool>{true, false, true, false, false, false, true, false, false}));

  // Once they close the memory is free, and a trim within 4 s gives it back.
  std::vector<Step> closed(4, Step{{0, 0}, 34 * kMiB});
  trims = play(trimmer, closed, 6 * kMiB, now);
  EXPECT_NE(std::find(trims.begin(), trims.end(), true), trims.end());
}

// Every building slot comes back when its request ends, whether it entered
// once, twice, or not at all; leaking one would hang the later rounds.
TEST(HeapWork, GivesItsBuildingSlotBack) {
  HeapWork::EnterBuilding();  // no request on this thread: nothing to enter
  const unsigned rounds = 3 * std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < rounds; ++i) {
    const HeapWork work;
    HeapWork::EnterBuilding();
    HeapWork::EnterBuilding();
    {
      const HeapWork nested;
      HeapWork::EnterBuilding();
    }
  }
  // Requests on other threads enter in turn and finish.
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < rounds; ++i) {
    threads.emplace_back([] {
      const HeapWork work;
      HeapWork::EnterBuilding();
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace utils
