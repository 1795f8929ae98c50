#include "platform/text/white_space.h"

#include <array>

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

// What a byte tells on its own: ASCII white space, another ASCII byte, or
// the start or middle of a longer character, which needs decoding.
enum ByteClass : unsigned char { kOther = 0, kSpace = 1, kWide = 2 };

constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> table{};
  for (std::size_t b = 0x80; b < table.size(); ++b) table[b] = kWide;
  for (const char b : {'\t', '\n', '\v', '\f', '\r', ' '}) {
    table[static_cast<unsigned char>(b)] = kSpace;
  }
  return table;
}();

// Returns the length of the character at `at` and sets `space` when it is
// White_Space; bytes that are not UTF-8 count as one character each.
std::size_t characterAt(std::string_view line, std::size_t at, bool& space) {
  const auto byte = static_cast<unsigned char>(line[at]);
  if (kByteClass[byte] != kWide) {
    space = kByteClass[byte] == kSpace;
    return 1;
  }
  char32_t cp;
  const std::size_t n = DecodeUtf8(line.substr(at), cp);
  space = n != 0 && IsWhiteSpace(cp);
  return n == 0 ? 1 : n;
}

}  // namespace

std::string_view NextField(std::string_view line, std::size_t& pos) {
  // ASCII, nearly all of what tools print, is told by its byte alone.
  const std::size_t size = line.size();
  const auto classAt = [line](std::size_t at) {
    return kByteClass[static_cast<unsigned char>(line[at])];
  };
  bool space = false;
  while (pos < size) {
    if (classAt(pos) == kSpace) {
      ++pos;
      continue;
    }
    if (classAt(pos) == kOther) break;
    const std::size_t n = characterAt(line, pos, space);
    if (!space) break;
    pos += n;
  }
  const std::size_t start = pos;
  while (pos < size) {
    if (classAt(pos) == kOther) {
      ++pos;
      continue;
    }
    if (classAt(pos) == kSpace) break;
    const std::size_t n = characterAt(line, pos, space);
    if (space) break;
    pos += n;
  }
  return line.substr(start, pos - start);
}

Fields::Fields(std::string_view line) : line_(line), ascii_(IsAscii(line)) {}

std::string_view Fields::Next() {
  if (!ascii_) return NextField(line_, pos_);
  const std::size_t size = line_.size();
  const auto spaceAt = [this](std::size_t at) {
    return kByteClass[static_cast<unsigned char>(line_[at])] == kSpace;
  };
  while (pos_ < size && spaceAt(pos_)) ++pos_;
  const std::size_t start = pos_;
  while (pos_ < size && !spaceAt(pos_)) ++pos_;
  return line_.substr(start, pos_ - start);
}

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
