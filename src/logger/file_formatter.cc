#include "logger/file_formatter.h"

#include <cstring>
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
      is_default_(template_ == kDefaultLineTemplate),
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

bool FileFormatter::plainFileName(const char* file_name) {
  // Calls come from few places, each naming its file through one pointer.
  if (file_name == plain_file_name_.data()) return true;
  const std::string_view name(file_name);
  if (name.find('%') != std::string_view::npos) return false;
  plain_file_name_ = name;
  return true;
}

void FileFormatter::formatDefault(const Entry& entry, std::string& out) {
  const std::string_view level = upperLevelName(entry.level);
  const std::chrono::seconds offset = offsetAt(entry.time);
  // Format has found the file name plain, so it is the one remembered.
  const std::string_view file = entry.location != nullptr ? plain_file_name_ : std::string_view();
  const fmt::format_int line(entry.location != nullptr ? entry.location->line() : 0);
  const std::size_t start = out.size();
  const std::size_t most = 3 + level.size() + Rfc3339Writer::kMaxBytes + 2 + 3 + file.size() +
                           line.size() + 3 + entry.message.size() + 1;
  // Written piece by piece into room made once: a line's dozen small
  // appends each cost a check and a call as much as their bytes.
  out.resize_and_overwrite(start + most, [&](char* data, std::size_t) {
    const auto put = [](char* at, std::string_view text) {
      std::memcpy(at, text.data(), text.size());
      return at + text.size();
    };
    char* at = put(data + start, "[");
    at = put(at, level);
    at = put(at, "] ");
    at = time_writer_.Write(at, entry.time, offset);
    at = put(at, "  ");
    if (entry.location != nullptr) {
      at = put(at, "[");
      at = put(at, file);
      at = put(at, ":");
      at = put(at, std::string_view(line.data(), line.size()));
      at = put(at, "]");
    }
    // The empty %extends% leaves its two blanks.
    at = put(at, ":  ");
    at = put(at, entry.message);
    at = put(at, "\n");
    return static_cast<std::size_t>(at - data);
  });
}

void FileFormatter::Format(const Entry& entry, std::string& out) {
  // Filling the default template in place gives the same line as replacing
  // its placeholders one by one, as long as no text inserted before a
  // placeholder still to be replaced holds a '%' it could be found in. The
  // message comes after all of them, so only the file name matters, and
  // the replacements cost as much as writing the line.
  if (is_default_ && (entry.location == nullptr || plainFileName(entry.location->file_name()))) {
    formatDefault(entry, out);
    return;
  }
  line_.assign(template_);
  time_.clear();
  time_writer_.Append(time_, entry.time, offsetAt(entry.time));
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
