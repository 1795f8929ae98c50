#include "platform/flags/quote.h"

#include <fmt/format.h>

namespace flags {

namespace {

void append(std::string &out, std::string_view text, bool quote) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '"':
      out += quote ? "\\\"" : "\"";
      break;
    case '\\':
      out += quote ? "\\\\" : "\\";
      break;
    case '\a':
      out += "\\a";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\v':
      out += "\\v";
      break;
    default:
      if (c < 0x20 || c == 0x7f) {
        out += fmt::format("\\x{:02x}", c);
      } else {
        out += ch;
      }
    }
  }
}

} // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  append(out, text, true);
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  append(out, text, false);
  return out;
}

} // namespace flags
