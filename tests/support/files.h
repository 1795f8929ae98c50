// Whole-file reads and writes for tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace support {

// Writes `contents` to the file at `path`, replacing any file there, and
// gives it `mode`.
void WriteFile(const std::string& path, std::string_view contents, mode_t mode = 0644);

// Returns the contents of the file at `path`, or `if_missing` when it cannot be read.
std::string ReadFile(const std::string& path, std::string_view if_missing = "");

}  // namespace support
