// Unicode helpers: the White_Space property, UTF-8 validity and field splitting.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace text {

// Returns true when `code_point` has the Unicode White_Space property.
bool IsWhiteSpace(char32_t code_point);

// Returns true when `bytes` is well-formed UTF-8 (no surrogates, no overlongs).
bool IsValidUtf8(std::string_view bytes);

// Decodes one UTF-8 character at the start of `bytes`. Returns its length in
// bytes and stores it in `code_point`; an invalid or truncated sequence
// yields length 1 and U+FFFD, so invalid bytes never read as white space.
std::size_t DecodeUtf8(std::string_view bytes, char32_t& code_point);

// Splits `line` at runs of White_Space characters; no empty fields.
std::vector<std::string_view> SplitFields(std::string_view line);

// Returns the next field of `line` at or after byte `pos`, split as
// SplitFields splits, and moves `pos` to the end of that field. Returns an
// empty view when no field is left. Lets hot loops walk a line's fields
// without building a vector.
std::string_view NextField(std::string_view line, std::size_t& pos);

// Removes White_Space characters from both ends.
std::string_view TrimSpace(std::string_view text);

}  // namespace text
