// Converting option value texts to their kinds.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/flags/option.h"
#include "utils/error.h"

namespace flags {

// Reads `text` as a decimal floating-point number (sign, fraction and
// exponent allowed) and truncates it toward zero. Fails when the text is
// not such a number or its value lies outside the signed 64-bit range.
[[nodiscard]] utils::Result<std::int64_t> ParseTruncatedInteger(std::string_view text);

// Converts the value text of `option` to its kind: a text is kept, an
// integer goes through ParseTruncatedInteger, a duration through the
// duration syntax, a switch reads "true" or "false". Fails with one line:
// "invalid value \"<text>\" for flag --<name>: <reason>".
[[nodiscard]] utils::Result<Value> Convert(const Option &option, std::string_view text);

}  // namespace flags
