// PieceSink: handing an exposition on in pieces while it is being encoded.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace prom {

// Encoders hand their output on once it has grown to this size, so a
// compressed answer never holds its whole plain body.
inline constexpr std::size_t kPieceSize = 128 << 10;

// Takes the text encoded so far and leaves `out` empty. An encoder given
// one calls it whenever `out` holds at least kPieceSize bytes at the end of
// a line or message, and leaves the rest in `out` when it returns.
using PieceSink = std::function<void(std::string& out)>;

}  // namespace prom
