// Entry and Formatter: one log entry and the interface that turns it into a line.
#pragma once

#include <chrono>
#include <source_location>
#include <string>
#include <string_view>

#include "logger/logger.h"

namespace logger {

// Entry is one logging call as the formatters see it. The referenced
// message and location outlive the formatting call.
struct Entry {
  Level level = Level::kInfo;
  std::string_view message;
  std::chrono::system_clock::time_point time;
  // Null when caller reporting is off.
  const std::source_location* location = nullptr;
};

// Formatter turns an entry into the bytes of one line. Called under the
// logger's lock, so implementations need no lock of their own.
class Formatter {
 public:
  virtual ~Formatter() = default;
  // Appends the line for `entry` to `out`; cannot fail.
  virtual void Format(const Entry& entry, std::string& out) = 0;
};

}  // namespace logger
