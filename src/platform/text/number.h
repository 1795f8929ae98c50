// Strict decimal number reading in the classic locale.
#pragma once

#include <optional>
#include <string_view>

#include "utils/error.h"

namespace text {

// Reads the whole of `text` as a 64-bit float: optional sign, digits with an
// optional fraction (at least one digit in all), optional exponent. Nothing
// may precede or follow. Values beyond the double range fail. Fails with
// `invalid number "<text>"` or `number out of range "<text>"`.
[[nodiscard]] utils::Result<double> ParseFloat(std::string_view text);

// Reads an unsigned short plain decimal ("0.041", "12") at `at`, before
// `end`, and moves `at` past its digits. Returns its value as ParseFloat
// reads it, or nothing when the text there is not one: digits before the
// point, and after it if there is one, at most 15 in all, so that the
// digits read as one integer and the power of ten of the fraction are both
// exact doubles and one division rounds correctly. `at` is then left
// somewhere in what was read. What follows is the caller's to check.
std::optional<double> ReadShortDecimal(const char*& at, const char* end);

}  // namespace text
