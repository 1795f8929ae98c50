// Small text helpers shared by the logger's formatters and errors.
#pragma once

#include <string>
#include <string_view>

namespace logger {

// Returns `text` with ASCII letters lower-cased; other bytes are kept.
std::string ToLowerAscii(std::string_view text);

// Returns the system's reason for `errnum` starting in lower case
// ("no such file or directory"), the way file errors read in log lines.
std::string Reason(int errnum);

}  // namespace logger
