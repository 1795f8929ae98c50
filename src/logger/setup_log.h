// SetupLog: the switch of the process-wide logger from the console to the log file.
#pragma once

#include "logger/config.h"
#include "utils/error.h"

namespace logger {

// Parses config.MaxSize, makes the rotating writer for config.LogPath and
// enters the file phase at config.Level. An unparsable size is logged as
// "Parsing log size failed: <error>" and returned before the log directory
// or file is touched. A size from 2^63 bytes on counts as the largest
// signed size rather than wrapping to a negative limit.
[[nodiscard]] utils::Status SetupLog(const Config& config);

}  // namespace logger
