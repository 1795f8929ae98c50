#include "logger/console_formatter.h"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "logger/level.h"

namespace logger {
namespace {

bool isBare(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '/' || c == '_' || c == '@' || c == '^' ||
                    c == '+';
    if (!ok) return false;
  }
  return true;
}

// Decodes one UTF-8 sequence at the front of `text`; returns the code point
// and its length, or length 0 for an invalid sequence.
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t point = 0;
  char32_t minimum = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, point = lead & 0x1fu, minimum = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, point = lead & 0x0fu, minimum = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, point = lead & 0x07u, minimum = 0x10000;
  } else {
    return {0, 0};
  }
  if (text.size() < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xc0u) != 0x80u) return {0, 0};
    point = (point << 6) | (next & 0x3fu);
  }
  if (point < minimum || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return {0, 0};
  return {point, length};
}

// Reports the non-ASCII code points that are spaces, controls or format
// characters, which would be invisible or misleading in a console line.
bool isInvisible(char32_t point) {
  return (point >= 0x80 && point <= 0xa0) || point == 0xad || point == 0x1680 ||
         (point >= 0x2000 && point <= 0x200f) || (point >= 0x2028 && point <= 0x202f) ||
         (point >= 0x205f && point <= 0x206f) || point == 0x3000 || point == 0xfeff ||
         (point >= 0xfff9 && point <= 0xfffb);
}

void appendQuoted(std::string& out, std::string_view value) {
  out.push_back('"');
  while (!value.empty()) {
    const auto c = static_cast<unsigned char>(value[0]);
    if (c < 0x80) {
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\a': out.append("\\a"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\v': out.append("\\v"); break;
        default:
          if (c < 0x20 || c == 0x7f) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      value.remove_prefix(1);
      continue;
    }
    const auto [point, length] = decodeUtf8(value);
    if (length == 0) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
      value.remove_prefix(1);
    } else if (isInvisible(point)) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<std::uint32_t>(point));
      value.remove_prefix(length);
    } else {
      out.append(value.substr(0, length));
      value.remove_prefix(length);
    }
  }
  out.push_back('"');
}

std::size_t countCodePoints(std::string_view text) {
  std::size_t count = 0;
  for (const char ch : text) {
    if ((static_cast<unsigned char>(ch) & 0xc0u) != 0x80u) ++count;
  }
  return count;
}

int colour(Level level) {
  switch (level) {
    case Level::kError: return 31;
    case Level::kWarn: return 33;
    case Level::kInfo: return 36;
    case Level::kDebug: return 37;
  }
  return 37;
}

}  // namespace

void AppendConsoleValue(std::string& out, std::string_view value) {
  if (isBare(value)) {
    out.append(value);
  } else {
    appendQuoted(out, value);
  }
}

ConsoleFormatter::ConsoleFormatter(bool terminal, bool timestamps, ZoneOffset zone)
    : terminal_(terminal),
      timestamps_(timestamps),
      zone_(std::move(zone)),
      start_(std::chrono::system_clock::now()) {}

void ConsoleFormatter::Format(const Entry& entry, std::string& out) {
  if (terminal_) {
    std::string name(LevelName(entry.level).substr(0, 4));
    for (char& c : name) c = static_cast<char>(c - 'a' + 'A');
    std::string_view message = entry.message;
    if (message.ends_with('\n')) message.remove_suffix(1);
    auto it = std::back_inserter(out);
    fmt::format_to(it, "\x1b[{}m{}\x1b[0m", colour(entry.level), name);
    if (timestamps_) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::seconds>(entry.time - start_).count();
      fmt::format_to(it, "[{:04}]", elapsed);
    }
    out.push_back(' ');
    out.append(message);
    const std::size_t width = countCodePoints(message);
    if (width < 44) out.append(44 - width, ' ');
    out.append(" \n");
    return;
  }
  if (timestamps_) {
    std::string time;
    // Whole seconds only, the way console lines have always shown time.
    AppendRfc3339Nano(time, std::chrono::floor<std::chrono::seconds>(entry.time),
                      zone_(entry.time));
    out.append("time=");
    AppendConsoleValue(out, time);
    out.push_back(' ');
  }
  out.append("level=");
  out.append(LevelName(entry.level));
  if (!entry.message.empty()) {
    out.append(" msg=");
    AppendConsoleValue(out, entry.message);
  }
  out.push_back('\n');
}

}  // namespace logger
