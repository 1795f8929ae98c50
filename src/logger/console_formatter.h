// ConsoleFormatter: the key=value form of console lines, coloured on a terminal.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "logger/formatter.h"
#include "logger/time_format.h"

namespace logger {

// ConsoleFormatter writes `level=info msg="..."` lines, or on a terminal
// "\x1b[36mINFO\x1b[0m message-padded-to-44 \n". With timestamps on, the
// non-terminal form starts with time=<RFC 3339> and the terminal form shows
// the whole seconds since the formatter was made after the level.
class ConsoleFormatter final : public Formatter {
 public:
  ConsoleFormatter(bool terminal, bool timestamps, ZoneOffset zone = LocalOffset);

  void Format(const Entry& entry, std::string& out) override;

 private:
  bool terminal_;
  bool timestamps_;
  ZoneOffset zone_;
  std::chrono::system_clock::time_point start_;
};

// Appends `value` bare when it holds only ASCII letters, digits and - . / _ @ ^ +,
// else in double quotes with Go-style escapes (\" \\ \n \t \x00 \u00a0).
void AppendConsoleValue(std::string& out, std::string_view value);

}  // namespace logger
