#include "logger/clock.h"

namespace logger {
namespace {

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point MonotonicNow() const override {
    // The rotator's age test needs the clock's full resolution: a max_age
    // below a coarse clock's tick (max_age: 3600 is 3.6 µs) must still
    // rotate before every line.
    return std::chrono::steady_clock::now();
  }
};

}  // namespace

std::shared_ptr<const Clock> SystemClock() {
  // Leaked on purpose: entries may be logged while statics are destroyed.
  static const auto* clock = new std::shared_ptr<const Clock>(std::make_shared<RealClock>());
  return *clock;
}

}  // namespace logger
