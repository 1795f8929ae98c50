#include "platform/text/utf8.h"

namespace text {
namespace {

// Returns the length of the well-formed multi-byte sequence at `p`, or 0.
// `p` points at a byte of 0x80 or more and `end` is past the last byte.
// Narrowing the range of the second byte rules out overlong forms,
// surrogates and values above U+10FFFF without decoding.
inline std::size_t sequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = *p;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < length) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::size_t DecodeUtf8(std::string_view bytes, char32_t& code_point) {
  code_point = kReplacementCharacter;
  if (bytes.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (*p < 0x80) {
    code_point = *p;
    return 1;
  }
  const std::size_t length = sequenceLength(p, p + bytes.size());
  if (length == 0) return 0;
  // The lead byte keeps 7 - length bits of payload, each continuation six.
  char32_t point = *p & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (p[i] & 0x3Fu);
  code_point = point;
  return length;
}

bool IsValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t length = sequenceLength(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

}  // namespace text
