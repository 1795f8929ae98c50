#include "logger/clock.h"

#include <time.h>

namespace logger {
namespace {

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point MonotonicNow() const override {
    // Read for every log line by the rotator's age test, which needs no
    // more than the tick's resolution; the coarse clock is the same clock
    // (steady_clock's), read without the cost of a precise timestamp.
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) {
      return std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
  }
};

}  // namespace

std::shared_ptr<const Clock> SystemClock() {
  // Leaked on purpose: entries may be logged while statics are destroyed.
  static const auto* clock = new std::shared_ptr<const Clock>(std::make_shared<RealClock>());
  return *clock;
}

}  // namespace logger
