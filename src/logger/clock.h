// Clock: the wall and monotonic time sources of the logger and the rotator.
#pragma once

#include <chrono>
#include <memory>

namespace logger {

// Clock supplies both clocks so tests can fix time without sleeping.
// Implementations must be safe to call from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  // Returns the wall-clock time, comparable with file modification times.
  virtual std::chrono::system_clock::time_point Now() const = 0;
  // Returns a monotonic time, immune to wall-clock steps, at nanosecond
  // resolution: the rotator compares ages of a few microseconds on it.
  virtual std::chrono::steady_clock::time_point MonotonicNow() const = 0;
};

// Returns the process's real clocks. The object lives until the process ends.
std::shared_ptr<const Clock> SystemClock();

}  // namespace logger
