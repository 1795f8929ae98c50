// SortPrefix: a number that orders like the first eight bytes of a string.
#pragma once

#include <cstdint>
#include <string_view>

namespace text {

// Returns the first eight bytes of `bytes` as a big-endian number, padded
// with zeros, so that comparing two prefixes orders as comparing the strings
// does up to their eighth byte. Sorting many keys compares these first.
inline std::uint64_t SortPrefix(std::string_view bytes) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    word <<= 8;
    if (i < bytes.size()) word |= static_cast<unsigned char>(bytes[i]);
  }
  return word;
}

}  // namespace text
