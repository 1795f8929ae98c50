// The process-wide levelled logger: console phase on stderr, file phase on a Writer.
#pragma once

#include <cstddef>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "platform/text/format_at.h"
#include "utils/error.h"

namespace logger {

// Levels from most to least severe; an entry is written when its level is
// at least as severe as the threshold.
enum class Level : int { kError = 0, kWarn = 1, kInfo = 2, kDebug = 3 };

// Writer is the output of the file phase. The logger serialises all calls,
// so implementations need no lock of their own.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes one formatted line; returns the bytes written or the failure.
  virtual utils::Result<std::size_t> Write(std::string_view bytes) = 0;
};

// FormatString carries a format string checked at compile time together
// with the location of the logging call, so entries name their call site.
template <typename... Args>
using FormatString = text::FormatAt<Args...>;

// Returns true when entries at `level` pass the threshold. Reads one atomic word.
bool Enabled(Level level);

// Formats (in the current phase's form) and writes one entry under the logger's lock.
void Write(Level level, const std::source_location& location, std::string_view message);

// Formats `format` with `args` through fmt and writes the entry as Write does.
void VWrite(Level level, const std::source_location& location, fmt::string_view format,
            fmt::format_args args);

// Enters the console phase: stderr, threshold info, key=value lines (coloured on a terminal).
void InitDefaultLog();

// Enters the file phase when `output` is given (file line format, caller
// reporting on; the output's failures are reported on standard error as
// "Failed to write to log, <error>" and the entry dropped); then sets the
// threshold from `level` ("info", "warn", "debug", case ignored). Any other
// text sets warn and logs two warnings about it, to the new output.
void Init(std::shared_ptr<Writer> output, std::string_view level);

template <typename... Args>
void Errorf(FormatString<std::type_identity_t<Args>...> format, Args&&... args) {
  if (Enabled(Level::kError)) {
    VWrite(Level::kError, format.location, format.format, fmt::make_format_args(args...));
  }
}
template <typename... Args>
void Warnf(FormatString<std::type_identity_t<Args>...> format, Args&&... args) {
  if (Enabled(Level::kWarn)) {
    VWrite(Level::kWarn, format.location, format.format, fmt::make_format_args(args...));
  }
}
template <typename... Args>
void Infof(FormatString<std::type_identity_t<Args>...> format, Args&&... args) {
  if (Enabled(Level::kInfo)) {
    VWrite(Level::kInfo, format.location, format.format, fmt::make_format_args(args...));
  }
}
template <typename... Args>
void Debugf(FormatString<std::type_identity_t<Args>...> format, Args&&... args) {
  if (Enabled(Level::kDebug)) {
    VWrite(Level::kDebug, format.location, format.format, fmt::make_format_args(args...));
  }
}

// Plain calls: the message is logged as given.
inline void Error(std::string_view message,
                  std::source_location location = std::source_location::current()) {
  if (Enabled(Level::kError)) Write(Level::kError, location, message);
}
inline void Warn(std::string_view message,
                 std::source_location location = std::source_location::current()) {
  if (Enabled(Level::kWarn)) Write(Level::kWarn, location, message);
}
inline void Info(std::string_view message,
                 std::source_location location = std::source_location::current()) {
  if (Enabled(Level::kInfo)) Write(Level::kInfo, location, message);
}
inline void Debug(std::string_view message,
                  std::source_location location = std::source_location::current()) {
  if (Enabled(Level::kDebug)) Write(Level::kDebug, location, message);
}

}  // namespace logger
