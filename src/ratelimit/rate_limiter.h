// The token bucket that bounds how often the metrics path may run a probe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "utils/error.h"

namespace ratelimit {

// Returns the one shared "rate limited" error that every rejected take reports.
const utils::Error& ErrRateLimited();

// RateLimiter is a bucket of at most size tokens, full at start; each Get
// takes one, each Tick puts one back unless the bucket is full.
// Thread-safe: any number of threads may call Get and Tick at once; both are
// a lock-free compare-and-swap loop on one counter and never wait or allocate.
class RateLimiter {
 public:
  // Builds a full bucket without a refill task; the owner drives refills by
  // calling Tick. NewRateLimiter is the normal way to make one.
  RateLimiter(std::chrono::nanoseconds limit, std::int64_t size);

  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes one token without waiting. Returns ErrRateLimited() when the bucket is empty.
  [[nodiscard]] utils::Status Get();

  // Puts one token back; a token that finds the bucket full is dropped.
  void Tick();

  // Returns the tokens in the bucket at this moment.
  std::int64_t Tokens() const { return tokens_.load(std::memory_order_relaxed); }

  std::chrono::nanoseconds limit() const { return limit_; }
  std::int64_t size() const { return size_; }

 private:
  friend utils::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds,
                                                                    std::int64_t);

  // Runs the refill loop forever: one Tick per interval, missed ticks skipped.
  static void startRefreshTokens(const std::shared_ptr<RateLimiter>& limiter);

  std::atomic<std::int64_t> tokens_;
  const std::chrono::nanoseconds limit_;
  const std::int64_t size_;
};

// Returns a full bucket of `size` tokens whose refill task adds one token
// every `interval`, the first one interval after this call. The task owns a
// reference and runs until the process ends, so the limiter is never freed.
// Fails with "limit must be greater than zero" when size <= 0 (tested
// first), "invalid limit" when interval <= 0, or "cannot start refill task:
// <reason>" when the thread cannot be created.
[[nodiscard]] utils::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(
    std::chrono::nanoseconds interval, std::int64_t size);

// Returns the deadline of the tick after the one due at `last`, given that
// the refill task woke at `now`. Ticks that passed while it was late are
// skipped rather than delivered in a burst, so one late wake-up adds one
// token, not several.
std::chrono::steady_clock::time_point NextTick(std::chrono::steady_clock::time_point last,
                                               std::chrono::steady_clock::time_point now,
                                               std::chrono::nanoseconds interval);

}  // namespace ratelimit
