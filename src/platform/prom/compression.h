// Compression of exposition bodies: identity, gzip and zstd.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace prom {

enum class Compression { kIdentity, kGzip, kZstd };

// Returns the content-coding token of `compression`: "identity", "gzip", "zstd".
std::string_view ContentCoding(Compression compression);

// Returns `data` compressed: gzip at zlib's default level, zstd at level 1,
// its fastest standard level; identity returns `data` unchanged. Fails only
// when the library does (out of memory), with its message.
[[nodiscard]] utils::Result<std::string> Compress(std::string_view data, Compression compression);

}  // namespace prom
