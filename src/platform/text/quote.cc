#include "platform/text/quote.h"

#include <cstdint>

#include "platform/text/utf8.h"

namespace text {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned char byte) {
  out.push_back('\\');
  out.push_back('x');
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0xF]);
}

// Reports the non-ASCII characters that are spaces, controls or format
// characters, which would be invisible or misleading in a message.
bool isInvisible(char32_t c) {
  return (c >= 0x80 && c <= 0xA0) || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 ||
         c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// Returns the letter of the short escape of control character `c`, or 0.
char shortEscape(unsigned char c) {
  switch (c) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    default:
      return 0;
  }
}

// Appends `text` escaped; `quoting` also escapes quotes and backslashes.
void appendEscaped(std::string& out, std::string_view text, ControlEscapes controls, bool quoting) {
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
      if (c >= 0x20 && c != 0x7F) {
        if (quoting && (c == '"' || c == '\\')) out.push_back('\\');
        out.push_back(static_cast<char>(c));
      } else if (const char letter = shortEscape(c);
                 letter != 0 && controls == ControlEscapes::kShort) {
        out.push_back('\\');
        out.push_back(letter);
      } else {
        appendHexByte(out, c);
      }
      text.remove_prefix(1);
      continue;
    }
    char32_t point;
    const std::size_t length = DecodeUtf8(text, point);
    if (length == 0) {
      appendHexByte(out, c);
      text.remove_prefix(1);
      continue;
    }
    if (isInvisible(point)) {
      // Every invisible character lies in the Basic Multilingual Plane.
      out.append("\\u");
      for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(kHexDigits[(point >> shift) & 0xF]);
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text, ControlEscapes controls) {
  out.push_back('"');
  appendEscaped(out, text, controls, /*quoting=*/true);
  out.push_back('"');
}

std::string Quote(std::string_view text, ControlEscapes controls) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(out, text, controls);
  return out;
}

std::string QuoteList(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(' ');
    AppendQuoted(out, texts[i]);
  }
  out.push_back(']');
  return out;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, ControlEscapes::kShort, /*quoting=*/false);
  return out;
}

}  // namespace text
