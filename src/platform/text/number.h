// Strict decimal number reading in the classic locale.
#pragma once

#include <cstdint>
#include <string_view>

#include "utils/error.h"

namespace text {

// Reads the whole of `text` as a 64-bit float: optional sign, digits with an
// optional fraction (at least one digit in all), optional exponent. Nothing
// may precede or follow. Values beyond the double range fail. Fails with
// `invalid number "<text>"` or `number out of range "<text>"`.
[[nodiscard]] utils::Result<double> ParseFloat(std::string_view text);

// The most digits a plain decimal may have for DecimalValue.
inline constexpr int kMaxExactDigits = 15;

// Returns the value of the plain decimal whose digits, read as one integer,
// are `digits`, `fraction_digits` of them after the point, as ParseFloat
// reads it: with at most kMaxExactDigits digits in all, both the integer
// and the power of ten are exact doubles, so one division rounds
// correctly. For a reader that has taken the digits apart already.
double DecimalValue(std::uint64_t digits, int fraction_digits);

}  // namespace text
