#include "metrics/fping_runs.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "metrics/fping_stats.h"
#include "support/task_limit.h"
#include "utils/error.h"

namespace metrics {
namespace {

std::vector<std::string> numbered(std::size_t count) {
  std::vector<std::string> targets;
  for (std::size_t i = 1; i <= count; ++i) targets.push_back("t" + std::to_string(i));
  return targets;
}

// Returns the slices as lists of texts, which gtest can compare and print.
std::vector<std::vector<std::string>> texts(const std::vector<std::span<const std::string>>& s) {
  std::vector<std::vector<std::string>> out;
  for (auto slice : s) out.emplace_back(slice.begin(), slice.end());
  return out;
}

TEST(SplitTargets, CutsInOrderIntoRunsOfAtMostN) {
  static const struct {
    std::size_t count;
    std::size_t per_run;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {10, 3, {3, 3, 3, 1}},
      {9, 3, {3, 3, 3}},
      {10, 0, {10}},  // 0: one run, as without the setting
      {10, 10, {10}},
      {10, 250, {10}},
      {10, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {0, 0, {0}},  // an empty list still starts fping once
      {0, 3, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " by " << c.per_run);
    auto targets = numbered(c.count);
    auto slices = splitTargets(targets, c.per_run);
    std::vector<std::size_t> sizes;
    std::vector<std::string> joined;
    for (auto slice : slices) {
      sizes.push_back(slice.size());
      joined.insert(joined.end(), slice.begin(), slice.end());
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(joined, targets);
  }
  auto targets = numbered(5);
  EXPECT_EQ(texts(splitTargets(targets, 2)),
            (std::vector<std::vector<std::string>>{{"t1", "t2"}, {"t3", "t4"}, {"t5"}}));
}

TEST(StartRuns, RunsEverySliceAtOnceAndKeepsSliceOrder) {
  auto targets = numbered(8);
  auto slices = splitTargets(targets, 2);
  std::atomic<int> running{0};
  std::atomic<int> most_running{0};
  std::mutex mu;
  std::vector<std::string> seen;
  auto outcomes =
      startRuns(slices, [&](std::span<const std::string> slice) -> utils::Result<FpingResult> {
        int now = ++running;
        int most = most_running.load();
        while (now > most && !most_running.compare_exchange_weak(most, now)) {
        }
        // Holds every run open until all four have started, or a generous time has passed.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (most_running.load() < 4 && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        --running;
        {
          std::lock_guard lock(mu);
          seen.insert(seen.end(), slice.begin(), slice.end());
        }
        if (slice.front() == "t5") return utils::MakeError("failed on {}", slice.front());
        return FpingResult{{slice.front(), {3, 0, 3, 0}}};
      });
  EXPECT_EQ(most_running.load(), 4);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, targets);
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0]->begin()->first, "t1");
  EXPECT_EQ(outcomes[1]->begin()->first, "t3");
  ASSERT_FALSE(outcomes[2]);
  EXPECT_EQ(outcomes[2].error().message(), "failed on t5");
  EXPECT_EQ(outcomes[3]->begin()->first, "t7");
}

// Runs three slices with room for no thread, prints their outcomes and exits.
[[noreturn]] void runThreeSlicesWithoutThreads() {
  if (!support::LimitOwnTasks(1)) {
    std::fprintf(stderr, "cannot set the limit\n");
    ::_exit(2);
  }
  auto targets = numbered(3);
  auto outcomes = startRuns(splitTargets(targets, 1),
                            [](std::span<const std::string> slice) -> utils::Result<FpingResult> {
                              return FpingResult{{slice.front(), {1, 0, 1, 0}}};
                            });
  for (const auto& outcome : outcomes) {
    std::fprintf(stderr, "%s\n",
                 outcome ? outcome->begin()->first.c_str() : outcome.error().message().c_str());
  }
  std::fflush(stderr);
  ::_exit(0);
}

TEST(StartRunsDeathTest, FailsTheRunsWhoseThreadCannotStart) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "the thread limit needs root: the kernel counts it per user";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The last slice runs on the calling thread and so needs no thread of its own.
  EXPECT_EXIT(runThreeSlicesWithoutThreads(), ::testing::ExitedWithCode(0),
              "^cannot start a thread for the run: resource temporarily unavailable\n"
              "cannot start a thread for the run: resource temporarily unavailable\n"
              "t3\n$");
}

}  // namespace
}  // namespace metrics
