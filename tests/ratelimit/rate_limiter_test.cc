#include "ratelimit/rate_limiter.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ratelimit {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Replays takes and ticks against one bucket; 'g' is a take that must pass,
// 'x' a take that must be refused, 't' one refill tick.
TEST(RateLimiter, FollowsBucketScript) {
  static const struct {
    std::int64_t size;
    std::string script;
  } cases[] = {
      {1, "gx"},              // the first request passes, an immediate second does not
      {1, "gxtgx"},           // one interval later a request passes again
      {3, "gggx"},            // a burst of size passes, the next is refused
      {3, "tttgggx"},         // ticks on a full bucket are dropped
      {3, "gggxttttttgggx"},  // a long idle time refills to size, not beyond
      {2, "ggxtgxtgx"},       // after the burst, one request per tick
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " script " + c.script);
    RateLimiter limiter(seconds(1), c.size);
    for (std::size_t i = 0; i < c.script.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      switch (c.script[i]) {
        case 't':
          limiter.Tick();
          break;
        case 'g':
          EXPECT_TRUE(limiter.Get().has_value());
          break;
        case 'x': {
          auto status = limiter.Get();
          ASSERT_FALSE(status.has_value());
          EXPECT_EQ(status.error().message(), "rate limited");
          break;
        }
      }
      EXPECT_GE(limiter.Tokens(), 0);
      EXPECT_LE(limiter.Tokens(), c.size);
    }
  }
}

TEST(NewRateLimiter, RejectsBadArguments) {
  static const struct {
    nanoseconds interval;
    std::int64_t size;
    const char* error;
  } errors[] = {
      {seconds(1), 0, "limit must be greater than zero"},
      {seconds(1), -5, "limit must be greater than zero"},
      // The size is judged before the interval.
      {nanoseconds(0), 0, "limit must be greater than zero"},
      {nanoseconds(-1), -1, "limit must be greater than zero"},
      {nanoseconds(0), 1, "invalid limit"},
      {seconds(-1), 100, "invalid limit"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.error);
    auto limiter = NewRateLimiter(e.interval, e.size);
    ASSERT_FALSE(limiter.has_value());
    EXPECT_EQ(limiter.error().message(), e.error);
  }
}

TEST(NewRateLimiter, StartsFullWithFirstRefillOneIntervalLater) {
  // An hour-long interval keeps the refill task from adding anything here.
  auto limiter = NewRateLimiter(std::chrono::hours(1), 3);
  ASSERT_TRUE(limiter.has_value());
  EXPECT_EQ((*limiter)->Tokens(), 3);
  EXPECT_EQ((*limiter)->limit(), std::chrono::hours(1));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE((*limiter)->Get().has_value());
  EXPECT_FALSE((*limiter)->Get().has_value());
}

TEST(NewRateLimiter, RefillTaskRefillsToSizeAndNoFurther) {
  auto limiter = NewRateLimiter(milliseconds(1), 2);
  ASSERT_TRUE(limiter.has_value());
  auto& bucket = **limiter;
  while (bucket.Get().has_value()) {
  }
  // Polls instead of asserting on timing: only whether the task runs counts.
  const auto give_up = std::chrono::steady_clock::now() + seconds(10);
  while (bucket.Tokens() < 2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(bucket.Tokens(), 2);
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(bucket.Tokens(), 2);
}

TEST(RateLimiter, ConcurrentTakesAndTicksStayWithinBounds) {
  constexpr std::int64_t kSize = 1000;
  RateLimiter limiter(seconds(1), kSize);
  std::atomic<std::int64_t> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 600; ++i) {
        if (limiter.Get().has_value()) passed.fetch_add(1);
        if (i % 3 == 0) limiter.Tick();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every take is matched by a token that was either there at start or ticked in.
  EXPECT_LE(limiter.Tokens(), kSize);
  EXPECT_GE(limiter.Tokens(), 0);
  EXPECT_GE(passed.load(), kSize);
}

TEST(NextTick, SkipsMissedTicks) {
  using TimePoint = std::chrono::steady_clock::time_point;
  const TimePoint t0(seconds(100));
  static const struct {
    nanoseconds woke_after;  // relative to the tick that was due
    nanoseconds next;        // expected next deadline, relative to that tick
  } cases[] = {
      {nanoseconds(0), seconds(1)},
      {milliseconds(3), seconds(1)},  // a little late: the grid holds
      {milliseconds(999), seconds(1)},
      {seconds(1), seconds(2)},          // one whole tick missed
      {milliseconds(2500), seconds(3)},  // two missed, not made up
      {milliseconds(-5), seconds(1)},    // woke early: never go backwards
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.woke_after.count());
    EXPECT_EQ(NextTick(t0, t0 + c.woke_after, seconds(1)), t0 + c.next);
  }
}

TEST(NextTick, SaturatesInsteadOfOverflowing) {
  using TimePoint = std::chrono::steady_clock::time_point;
  const TimePoint t0(seconds(100));
  EXPECT_EQ(NextTick(t0, t0, nanoseconds::max()), TimePoint::max());
}

}  // namespace
}  // namespace ratelimit
