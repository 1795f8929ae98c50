// Byte-size texts such as "10MB", "1.5 GiB" or "1,024".
#pragma once

#include <cstdint>
#include <string_view>

#include "utils/error.h"

namespace text {

// Parses a number (digits, "." and "," with commas dropped) optionally
// followed by white space and one of the 26 units b, k, kb, ki, kib, ... eib
// (case ignored; units without "i" are powers of ten). Fails with the number
// reader's message for a missing or malformed number, "unhandled size name: <unit>"
// for an unknown unit (trimmed, lower-cased) and "too large: <text>" when
// the product reaches 2^64. The product is truncated toward zero.
[[nodiscard]] utils::Result<std::uint64_t> ParseByteSize(std::string_view text);

}  // namespace text
