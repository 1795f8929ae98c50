// Strict decimal number reading in the classic locale.
#pragma once

#include <string_view>

#include "utils/error.h"

namespace text {

// Reads the whole of `text` as a 64-bit float: optional sign, digits with an
// optional fraction (at least one digit in all), optional exponent. Nothing
// may precede or follow. A value too small for a double reads as zero of
// its sign; one too large fails, whatever its exponent. Fails with
// `invalid number "<text>"` or `number out of range "<text>"`.
[[nodiscard]] utils::Result<double> ParseFloat(std::string_view text);

}  // namespace text
