// UTF-8: decoding one character and telling well-formed text from broken.
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

// The character that stands for bytes which do not decode.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the character at the start of `bytes`, stores it in `code_point`
// and returns its length in bytes (1 to 4). Returns 0, storing
// kReplacementCharacter, when `bytes` is empty or does not begin with a
// well-formed sequence: a stray continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF or a truncated sequence. A caller that
// walks on then steps over one byte, so no input stops it.
std::size_t DecodeUtf8(std::string_view bytes, char32_t& code_point);

// Returns true when `bytes` is well-formed UTF-8 throughout, by the rules
// DecodeUtf8 decodes by.
bool IsValidUtf8(std::string_view bytes);

}  // namespace text
