// OneShotEvent: an event that is set once, never reset, and waited on.
#pragma once

#include <condition_variable>

#include "utils/mutex.h"

namespace utils {

// OneShotEvent wakes every waiter when it is set. Thread-safe; setting it
// again does nothing.
class OneShotEvent {
 public:
  void Set() {
    {
      MutexLock lock(mu_);
      set_ = true;
    }
    cv_.notify_all();
  }

  void Wait() {
    MutexLock lock(mu_);
    lock.Wait(cv_, [this]() REQUIRES(mu_) { return set_; });
  }

  bool IsSet() const {
    MutexLock lock(mu_);
    return set_;
  }

 private:
  mutable Mutex mu_;
  std::condition_variable cv_;
  bool set_ GUARDED_BY(mu_) = false;
};

}  // namespace utils
