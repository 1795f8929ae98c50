// Reading "@file" argument files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace flags {

// The largest arguments file read; it bounds what a mistaken "@/dev/zero"
// can take.
inline constexpr std::size_t kMaxArgsFileBytes = 8 << 20;

// Returns the lines of the file at `path` as arguments, in order, skipping
// lines that begin with "#"; a trailing "\r" is dropped from each line.
// Fails with "expected @ file to expand arguments from" for an empty path,
// "failed to open arguments file \"<path>\": <reason>" or
// "failed to read arguments from \"<path>\": <reason>" (the reason "file
// larger than 8 MiB" past kMaxArgsFileBytes).
[[nodiscard]] utils::Result<std::vector<std::string>> ReadArgsFile(std::string_view path);

}  // namespace flags
