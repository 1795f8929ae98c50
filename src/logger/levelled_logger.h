// Logger: one levelled logger with its output, formatter, threshold and lock.
#pragma once

#include <atomic>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "logger/clock.h"
#include "logger/formatter.h"
#include "logger/logger.h"
#include "logger/time_format.h"
#include "utils/mutex.h"

namespace logger {

// Logger is the object behind the process-wide logging calls; tests make
// their own with fixed clocks and capturing writers.
//
// Thread safety: every member may be called from any thread. The threshold
// is one atomic word, so Enabled takes no lock; formatting and writing of
// an entry happen under one lock, so lines never interleave and the output
// is never entered by two threads at once.
class Logger {
 public:
  struct Options {
    std::shared_ptr<Writer> console;  // output of the console phase
    std::shared_ptr<Writer> errors;   // where failed writes are reported
    std::shared_ptr<const Clock> clock = SystemClock();
    ZoneOffset zone = LocalOffset;
    bool terminal = false;  // whether `console` is a terminal
  };

  // Starts with the console output, threshold info, caller reporting off
  // and the console formatter with timestamps.
  explicit Logger(Options options);

  // Returns true when entries at `level` pass the threshold.
  bool Enabled(Level level) const {
    return static_cast<int>(level) <= threshold_.load(std::memory_order_relaxed);
  }

  // Formats and writes one entry. A failed write is reported on the errors
  // writer as "Failed to write to log, <error>\n" and the entry is dropped.
  void Write(Level level, const std::source_location& location, std::string_view message);

  // Enters the console phase: threshold info, console formatter without timestamps.
  void InitDefaultLog();

  // Switches to `output` (when not null) with the file line formatter and
  // caller reporting on, then sets the threshold from `level`. An
  // unrecognised level sets warn and logs two warnings to the new output.
  void Init(std::shared_ptr<Writer> output, std::string_view level);

 private:
  Options options_;
  std::atomic<int> threshold_;
  utils::Mutex mu_;
  std::shared_ptr<Writer> output_ GUARDED_BY(mu_);
  std::unique_ptr<Formatter> formatter_ GUARDED_BY(mu_);
  bool report_caller_ GUARDED_BY(mu_) = false;
  std::string line_ GUARDED_BY(mu_);  // reused between entries
};

// Returns the process-wide logger, writing to standard error until Init
// gives it an output. It is never destroyed, so logging during exit is safe.
Logger& Default();

}  // namespace logger
