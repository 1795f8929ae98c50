// Fakes shared by the logger tests: a settable clock and a capturing writer.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logger/clock.h"
#include "logger/logger.h"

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

// CaptureWriter keeps every text written to it, or fails while `fail` is set.
class CaptureWriter final : public logger::Writer {
 public:
  utils::Result<std::size_t> Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    if (fail) return utils::MakeError("open /x/log: permission denied");
    text.append(bytes);
    return bytes.size();
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text;
  }

  bool fail = false;
  std::string text;

 private:
  std::mutex mu_;
};

// Returns the instant `text` ("2025-03-14T01:26:53.5") names in UTC.
inline std::chrono::system_clock::time_point Utc(int year, unsigned month, unsigned day, int hour,
                                                 int minute, int second,
                                                 std::chrono::nanoseconds fraction = {}) {
  using namespace std::chrono;
  const sys_days date = year_month_day{std::chrono::year(year), std::chrono::month(month),
                                       std::chrono::day(day)};
  return system_clock::time_point(
      duration_cast<system_clock::duration>(date.time_since_epoch() + hours(hour) +
                                            minutes(minute) + seconds(second) + fraction));
}

// TempDir is a fresh directory under /tmp, removed with its contents at the end.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/logger_test.XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Returns the path of `name` inside the directory.
  std::string Path(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Returns the contents of the file at `path`, or "<missing>" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes `text` to a new file at `path`, replacing any file there.
inline void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace logger_test
