#include "logger/level.h"

#include "platform/text/ascii.h"

namespace logger {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kError:
      return "error";
    case Level::kWarn:
      return "warning";
    case Level::kInfo:
      return "info";
    case Level::kDebug:
      return "debug";
  }
  return "unknown";
}

std::optional<Level> ParseLevel(std::string_view text) {
  const std::string lower = text::ToLowerAscii(text);
  if (lower == "info") return Level::kInfo;
  if (lower == "warn") return Level::kWarn;
  if (lower == "debug") return Level::kDebug;
  return std::nullopt;
}

}  // namespace logger
