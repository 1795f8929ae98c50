#include "logger/console_formatter.h"

#include <utility>

#include <fmt/format.h>

#include "logger/level.h"
#include "platform/text/ascii.h"
#include "platform/text/quote.h"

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

std::size_t countCodePoints(std::string_view text) {
  std::size_t count = 0;
  for (const char ch : text) {
    if ((static_cast<unsigned char>(ch) & 0xc0u) != 0x80u) ++count;
  }
  return count;
}

int colour(Level level) {
  switch (level) {
    case Level::kError:
      return 31;
    case Level::kWarn:
      return 33;
    case Level::kInfo:
      return 36;
    case Level::kDebug:
      return 37;
  }
  return 37;
}

}  // namespace

void AppendConsoleValue(std::string& out, std::string_view value) {
  if (isBare(value)) {
    out.append(value);
  } else {
    text::AppendQuoted(out, value);
  }
}

ConsoleFormatter::ConsoleFormatter(bool terminal, bool timestamps, ZoneOffset zone)
    : terminal_(terminal),
      timestamps_(timestamps),
      zone_(std::move(zone)),
      start_(std::chrono::system_clock::now()) {}

void ConsoleFormatter::Format(const Entry& entry, std::string& out) {
  if (terminal_) {
    const std::string name = text::ToUpperAscii(LevelName(entry.level).substr(0, 4));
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
