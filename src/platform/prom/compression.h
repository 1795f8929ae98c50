// Compression of exposition bodies: identity, gzip and zstd, whole or in pieces.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace prom {

enum class Compression { kIdentity, kGzip, kZstd };

// Returns the content-coding token of `compression`: "identity", "gzip", "zstd".
std::string_view ContentCoding(Compression compression);

// Compressor compresses one body handed over in pieces, so that the plain
// body never has to be held whole. gzip is ISA-L's igzip at level 1, whose
// output stays close to zlib's default level at a fraction of its time;
// zstd is level 1, its fastest standard level; identity concatenates.
// Decompressed, the result is exactly the pieces in order.
//
// Thread safety: none; one compressor serves one body on one thread.
class Compressor {
 public:
  // Returns a compressor for `compression`. `expected_size` is the plain
  // body's expected size, a hint for the first output buffer. Fails only
  // when the library cannot set up (out of memory), with its message.
  [[nodiscard]] static utils::Result<std::unique_ptr<Compressor>> New(
      Compression compression, std::size_t expected_size = 0);

  virtual ~Compressor() = default;

  // Compresses `piece` after the pieces before it. Fails only when the
  // library does, with its message; the compressor is unusable then.
  [[nodiscard]] virtual utils::Status Write(std::string_view piece) = 0;

  // Ends the stream and returns the whole compressed body, its buffer no
  // larger than needed. Fails as Write does. Call once, last.
  [[nodiscard]] virtual utils::Result<std::string> Finish() = 0;
};

// Returns `data` compressed in one piece, as a Compressor would; identity
// returns `data` unchanged. Fails only when the library does (out of
// memory), with its message.
[[nodiscard]] utils::Result<std::string> Compress(std::string_view data, Compression compression);

}  // namespace prom
