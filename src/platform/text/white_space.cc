#include "platform/text/white_space.h"

#include "platform/text/utf8.h"

namespace text {

bool IsWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Returns the length of the character at `at` and sets `space` when it is
// White_Space; bytes that are not UTF-8 count as one character each.
std::size_t characterAt(std::string_view line, std::size_t at, bool& space) {
  char32_t cp;
  const std::size_t n = DecodeUtf8(line.substr(at), cp);
  space = n != 0 && IsWhiteSpace(cp);
  return n == 0 ? 1 : n;
}

}  // namespace

std::string_view NextField(std::string_view line, std::size_t& pos) {
  bool space = false;
  while (pos < line.size()) {
    const std::size_t n = characterAt(line, pos, space);
    if (!space) break;
    pos += n;
  }
  const std::size_t start = pos;
  while (pos < line.size()) {
    const std::size_t n = characterAt(line, pos, space);
    if (space) break;
    pos += n;
  }
  return line.substr(start, pos - start);
}

Fields::Fields(std::string_view line) : line_(line) {}

std::string_view Fields::Next() { return NextField(line_, pos_); }

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    char32_t cp;
    const std::size_t n = DecodeUtf8(text, cp);
    if (n == 0 || !IsWhiteSpace(cp)) break;
    text.remove_prefix(n);
  }
  // Steps back over continuation bytes to the start of the last character.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    char32_t cp;
    const std::size_t n = DecodeUtf8(text.substr(start), cp);
    if (n == 0 || start + n != text.size() || !IsWhiteSpace(cp)) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace text
