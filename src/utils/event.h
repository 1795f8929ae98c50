// OneShotEvent: an event that is set once, never reset, and waited on.
#pragma once

#include <condition_variable>
#include <mutex>

namespace utils {

// OneShotEvent wakes every waiter when it is set. Thread-safe; setting it
// again does nothing.
class OneShotEvent {
 public:
  void Set() {
    {
      std::lock_guard lock(mu_);
      set_ = true;
    }
    cv_.notify_all();
  }

  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return set_; });
  }

  bool IsSet() const {
    std::lock_guard lock(mu_);
    return set_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace utils
