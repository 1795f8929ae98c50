// FileFormatter: the line format of the log file.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "logger/formatter.h"
#include "logger/time_format.h"

namespace logger {

// The line template used when none is given.
inline constexpr std::string_view kDefaultLineTemplate =
    "[%levelname%] %time%  [%filename%:%lineno%]: %extends% %message%\n";

// FileFormatter fills a line template: %time% (local RFC 3339 with
// nanoseconds), %message% (unchanged), %levelname% (ERROR, WARNING, INFO,
// DEBUG), %filename% and %lineno% (the caller, or the whole bracketed group
// removed when the entry has no location) and %extends% (empty: entries
// carry no extra fields). Each placeholder is replaced once, in that order,
// so placeholder-like text inside a message stays as it is.
class FileFormatter final : public Formatter {
 public:
  // An empty `line_template` selects kDefaultLineTemplate.
  explicit FileFormatter(std::string line_template = {}, ZoneOffset zone = LocalOffset);

  void Format(const Entry& entry, std::string& out) override;

 private:
  // Returns the zone offset at `time`, asking the zone once a minute.
  std::chrono::seconds offsetAt(std::chrono::system_clock::time_point time);

  std::string template_;
  ZoneOffset zone_;
  // Reused between entries to spare allocations; guarded by the logger's lock.
  std::string line_;
  std::string time_;
  // Zone offset of the last minute seen; offsets change only on whole minutes.
  std::int64_t offset_minute_ = INT64_MIN;
  std::chrono::seconds offset_{0};
};

}  // namespace logger
