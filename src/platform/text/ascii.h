// ASCII case folding and trimming, for protocol tokens, units and names.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Returns `c` lower-cased when it is an ASCII capital letter, else unchanged.
constexpr char ToLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns `text` with its ASCII letters lower-cased; other bytes, UTF-8
// included, are kept, so the result never depends on the locale.
std::string ToLowerAscii(std::string_view text);

// Returns `text` with its ASCII letters upper-cased; other bytes are kept.
std::string ToUpperAscii(std::string_view text);

// Returns true when `a` and `b` are equal once ASCII letters are folded.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// Returns true when `text` begins with `prefix`, ASCII letters folded.
bool StartsWithFoldAscii(std::string_view text, std::string_view prefix);

// Removes blanks (spaces and tabs, HTTP's optional white space) from both ends.
std::string_view TrimBlanks(std::string_view text);

}  // namespace text
