// LogOutput: the console echo that prints a text on stdout and logs it.
#pragma once

#include <string_view>

namespace logger {

// Writes `text` on standard output unchanged (no line feed added) and logs
// it at info; the entry names this function's location, not the caller's.
void LogOutput(std::string_view text);

}  // namespace logger
