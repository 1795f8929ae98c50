// Test helpers: a fake fping first on PATH, and a recorder of log lines.
#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logger/logger.h"

namespace metrics::testing {

// Puts the fake fping of tests/testdata/fping/<scenario> first on PATH
// for the life of the object, so no real fping sees the targets.
class FakeFping {
 public:
  explicit FakeFping(std::string_view scenario) {
    const char* path = std::getenv("PATH");
    old_path_ = path == nullptr ? "" : path;
    SetPath(std::string(ECHOLARK_TESTDATA "/fping/") + std::string(scenario) + ":" + old_path_);
  }
  FakeFping(const FakeFping&) = delete;
  FakeFping& operator=(const FakeFping&) = delete;
  ~FakeFping() { SetPath(old_path_); }

  // Replaces PATH outright, for lookups that must fail.
  static void SetPath(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

 private:
  std::string old_path_;
};

// Records every log line at debug level and above while it lives.
class LogRecorder : public logger::Writer {
 public:
  static std::shared_ptr<LogRecorder> Start() {
    auto recorder = std::make_shared<LogRecorder>();
    logger::Init(recorder, "debug");
    return recorder;
  }
  ~LogRecorder() override = default;

  utils::Result<std::size_t> Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(bytes);
    return bytes.size();
  }

  // Returns the lines that contain `text`.
  std::vector<std::string> Matching(std::string_view text) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> found;
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  std::size_t Count() const {
    std::lock_guard lock(mu_);
    return lines_.size();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace metrics::testing
