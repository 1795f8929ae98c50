// A log writer that keeps what is written to it, for tests of what gets logged.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logger/logger.h"

namespace support {

// LogCapture keeps every write as one line, or fails each write while
// failing is set. Thread-safe.
class LogCapture : public logger::Writer {
 public:
  // Returns a capture installed as the process-wide logger at `level`; it
  // stays installed until the logger is set up again.
  static std::shared_ptr<LogCapture> Start(std::string_view level = "debug");

  // Keeps `bytes`, or fails with "open /x/log: permission denied" while failing.
  utils::Result<std::size_t> Write(std::string_view bytes) override;

  void SetFailing(bool failing);
  // Returns all writes in order, joined.
  std::string Text() const;
  // Returns all writes in order.
  std::vector<std::string> Lines() const;
  // Returns the writes that contain `text`.
  std::vector<std::string> Matching(std::string_view text) const;
  std::size_t Count() const;

 private:
  mutable std::mutex mu_;
  bool failing_ = false;
  std::vector<std::string> lines_;
};

}  // namespace support
