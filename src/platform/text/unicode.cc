#include "platform/text/unicode.h"

namespace text {

bool IsWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::size_t DecodeUtf8(std::string_view bytes, char32_t& code_point) {
  constexpr char32_t kReplacement = 0xFFFD;
  code_point = kReplacement;
  if (bytes.empty()) return 0;
  auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2; cp = b0 & 0x1F; min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3; cp = b0 & 0x0F; min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4; cp = b0 & 0x07; min = 0x10000;
  } else {
    return 1;
  }
  if (bytes.size() < len) return 1;
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if ((b & 0xC0) != 0x80) return 1;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
  code_point = cp;
  return len;
}

bool IsValidUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    char32_t cp;
    std::size_t n = DecodeUtf8(bytes, cp);
    // A lone U+FFFD of length 1 marks an invalid byte; the encoded
    // replacement character itself is three bytes long.
    if (cp == 0xFFFD && n == 1) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  for (auto field = NextField(line, pos); !field.empty(); field = NextField(line, pos)) {
    fields.push_back(field);
  }
  return fields;
}

std::string_view NextField(std::string_view line, std::size_t& pos) {
  // Returns the length of the character at `at` and whether it is White_Space.
  // ASCII, nearly all of what tools print, takes the short way.
  auto characterAt = [line](std::size_t at, bool& space) -> std::size_t {
    const auto byte = static_cast<unsigned char>(line[at]);
    if (byte < 0x80) {
      space = byte == ' ' || static_cast<unsigned>(byte - 0x09) <= 0x0D - 0x09;
      return 1;
    }
    char32_t cp;
    const std::size_t n = DecodeUtf8(line.substr(at), cp);
    space = !(cp == 0xFFFD && n == 1) && IsWhiteSpace(cp);
    return n;
  };
  const std::size_t size = line.size();
  bool space = false;
  while (pos < size) {
    const std::size_t n = characterAt(pos, space);
    if (!space) break;
    pos += n;
  }
  const std::size_t start = pos;
  while (pos < size) {
    const std::size_t n = characterAt(pos, space);
    if (space) break;
    pos += n;
  }
  return line.substr(start, pos - start);
}

std::string_view TrimSpace(std::string_view text) {
  // Leading.
  while (!text.empty()) {
    char32_t cp;
    std::size_t n = DecodeUtf8(text, cp);
    if ((cp == 0xFFFD && n == 1) || !IsWhiteSpace(cp)) break;
    text.remove_prefix(n);
  }
  // Trailing: step back over continuation bytes to the start of the last character.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    char32_t cp;
    std::size_t n = DecodeUtf8(text.substr(start), cp);
    if (start + n != text.size() || (cp == 0xFFFD && n == 1) || !IsWhiteSpace(cp)) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace text
