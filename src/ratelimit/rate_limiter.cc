/*
 * Hands out tokens from one atomic counter that a detached thread refills. NewRateLimiter checks
 * its arguments, builds a full bucket and starts the thread; from then on Get counts down for
 * callers while the refill loop counts up through Tick. Size and interval are fixed at
 * construction, so the counter is the only state that changes.
 */
#include "ratelimit/rate_limiter.h"

#include <thread>
#include <utility>

#include "utils/thread.h"

namespace ratelimit {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// Adds without overflow: an interval of centuries must mean "never", not
// wrap around into the past and refill in a tight loop.
TimePoint SaturatingAdd(TimePoint base, std::chrono::nanoseconds step) {
  const auto room = TimePoint::max() - base;
  if (step >= room) return TimePoint::max();
  return base + step;
}

}  // namespace

const utils::Error& ErrRateLimited() {
  static const utils::Error kRateLimited("rate limited");
  return kRateLimited;
}

RateLimiter::RateLimiter(std::chrono::nanoseconds limit, std::int64_t size)
    : tokens_(size), limit_(limit), size_(size) {}

utils::Status RateLimiter::Get() {
  std::int64_t current = tokens_.load(std::memory_order_relaxed);
  while (current > 0) {
    // A failed exchange reloads `current`, so the loop tests the fresh count before trying again.
    // Of two callers racing for the last token, the loser sees 0 and is refused.
    if (tokens_.compare_exchange_weak(current, current - 1, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
      return utils::Ok();
    }
  }
  return utils::Unexpected(ErrRateLimited());
}

void RateLimiter::Tick() {
  std::int64_t current = tokens_.load(std::memory_order_relaxed);
  while (current < size_) {
    if (tokens_.compare_exchange_weak(current, current + 1, std::memory_order_release,
                                      std::memory_order_relaxed)) {
      return;
    }
  }
}

void RateLimiter::startRefreshTokens(const std::shared_ptr<RateLimiter>& limiter) {
  const auto interval = limiter->limit_;
  auto deadline = SaturatingAdd(std::chrono::steady_clock::now(), interval);
  for (;;) {
    std::this_thread::sleep_until(deadline);
    limiter->Tick();
    // Builds on the old deadline and not on the wake-up time, so small delays do not add up.
    deadline = NextTick(deadline, std::chrono::steady_clock::now(), interval);
  }
}

std::chrono::steady_clock::time_point NextTick(std::chrono::steady_clock::time_point last,
                                               std::chrono::steady_clock::time_point now,
                                               std::chrono::nanoseconds interval) {
  if (now < last) return SaturatingAdd(last, interval);
  // With last = 100, now = 135 and interval = 10, three whole intervals have passed and the result
  // is 100 + 30 + 10 = 140. The interval must not be zero, which NewRateLimiter ensures.
  const auto elapsed_ticks = (now - last) / interval;
  return SaturatingAdd(last + interval * elapsed_ticks, interval);
}

utils::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds interval,
                                                           std::int64_t size) {
  if (size <= 0) return utils::MakeError("limit must be greater than zero");
  if (interval <= std::chrono::nanoseconds::zero()) return utils::MakeError("invalid limit");
  auto limiter = std::make_shared<RateLimiter>(interval, size);
  auto refill = utils::StartThread([limiter] { RateLimiter::startRefreshTokens(limiter); });
  if (!refill) return utils::Unexpected(refill.error().Wrap("cannot start refill task: "));
  // Detached on purpose: the bucket serves until the process ends and
  // nothing ever stops the refill.
  refill->detach();
  return limiter;
}

}  // namespace ratelimit
