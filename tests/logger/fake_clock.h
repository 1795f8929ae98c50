// A settable clock for the logger tests, and instants named in UTC.
#pragma once

#include <chrono>
#include <mutex>

#include "logger/clock.h"

namespace logger_test {

// FakeClock returns whatever time the test sets; both clocks advance together.
class FakeClock final : public logger::Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    std::lock_guard lock(mu_);
    return wall_;
  }
  std::chrono::steady_clock::time_point MonotonicNow() const override {
    std::lock_guard lock(mu_);
    return monotonic_;
  }
  void SetWall(std::chrono::system_clock::time_point wall) {
    std::lock_guard lock(mu_);
    wall_ = wall;
  }
  void Advance(std::chrono::nanoseconds step) {
    std::lock_guard lock(mu_);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
    monotonic_ += step;
  }

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point wall_ = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point monotonic_{std::chrono::hours(1000)};
};

// Returns the instant `text` ("2025-03-14T01:26:53.5") names in UTC.
inline std::chrono::system_clock::time_point Utc(int year, unsigned month, unsigned day, int hour,
                                                 int minute, int second,
                                                 std::chrono::nanoseconds fraction = {}) {
  using namespace std::chrono;
  const sys_days date =
      year_month_day{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  return system_clock::time_point(duration_cast<system_clock::duration>(
      date.time_since_epoch() + hours(hour) + minutes(minute) + seconds(second) + fraction));
}

}  // namespace logger_test
