// Context: the deadline and cancellation that one request hands down to its work.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "utils/mutex.h"

namespace utils {

// Context carries the deadline of one request's work and lets any thread
// cancel that work. The deadline is set by whoever starts the work, before
// the context is handed on; cancelling is one-way and happens at most once.
//
// Thread safety: every member may be called from any thread.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Returns the time by which the work must have answered, if there is one.
  std::optional<Clock::time_point> Deadline() const;
  // Sets the deadline, replacing an earlier one.
  void SetDeadline(Clock::time_point deadline);

  // Marks the context cancelled and runs every registered callback once, on
  // the calling thread. Later calls do nothing.
  void Cancel();
  // Returns whether Cancel has been called.
  bool Cancelled() const;

  // Subscription unregisters its callback when destroyed; once its
  // destructor has returned the callback is neither running nor will run.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();

   private:
    friend class Context;
    Subscription(const Context* context, std::uint64_t id) : context_(context), id_(id) {}
    void reset();
    const Context* context_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // Runs `callback` when the context is cancelled, or at once, on the
  // calling thread, when it already is. Callbacks run under the context's
  // lock: they must be short and must not call back into this context.
  [[nodiscard]] Subscription OnCancel(std::function<void()> callback) const;

 private:
  mutable Mutex mu_;
  std::optional<Clock::time_point> deadline_ GUARDED_BY(mu_);
  bool cancelled_ GUARDED_BY(mu_) = false;
  // Subscribing is no change of the context as its users see it.
  mutable std::uint64_t next_id_ GUARDED_BY(mu_) = 1;
  mutable std::map<std::uint64_t, std::function<void()>> callbacks_ GUARDED_BY(mu_);
};

}  // namespace utils
