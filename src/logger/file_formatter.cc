#include "logger/file_formatter.h"

#include <utility>

#include <fmt/format.h>

#include "logger/level.h"

namespace logger {
namespace {

void replaceFirst(std::string& text, std::string_view placeholder, std::string_view value) {
  const auto at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

std::string_view upperLevelName(Level level) {
  switch (level) {
    case Level::kError:
      return "ERROR";
    case Level::kWarn:
      return "WARNING";
    case Level::kInfo:
      return "INFO";
    case Level::kDebug:
      return "DEBUG";
  }
  return "UNKNOWN";
}

}  // namespace

FileFormatter::FileFormatter(std::string line_template, ZoneOffset zone)
    : template_(line_template.empty() ? std::string(kDefaultLineTemplate)
                                      : std::move(line_template)),
      zone_(std::move(zone)) {}

std::chrono::seconds FileFormatter::offsetAt(std::chrono::system_clock::time_point time) {
  const std::int64_t minute =
      std::chrono::floor<std::chrono::minutes>(time).time_since_epoch().count();
  if (minute != offset_minute_) {
    offset_minute_ = minute;
    offset_ = zone_(time);
  }
  return offset_;
}

void FileFormatter::Format(const Entry& entry, std::string& out) {
  line_.assign(template_);
  time_.clear();
  AppendRfc3339Nano(time_, entry.time, offsetAt(entry.time));
  replaceFirst(line_, "%time%", time_);
  replaceFirst(line_, "%message%", entry.message);
  replaceFirst(line_, "%levelname%", upperLevelName(entry.level));
  if (entry.location != nullptr) {
    const fmt::format_int line_number(entry.location->line());
    replaceFirst(line_, "%lineno%", std::string_view(line_number.data(), line_number.size()));
    replaceFirst(line_, "%filename%", entry.location->file_name());
  } else {
    replaceFirst(line_, "[%filename%:%lineno%]", "");
  }
  replaceFirst(line_, "%extends%", "");
  out.append(line_);
}

}  // namespace logger
