#include "logger/output.h"

#include <unistd.h>

#include <source_location>

#include "logger/fd_writer.h"
#include "logger/logger.h"

namespace logger {

void LogOutput(std::string_view text) {
  // A closed or full standard output must not keep the text out of the log.
  (void)WriteAll(STDOUT_FILENO, text);
  if (Enabled(Level::kInfo)) Write(Level::kInfo, std::source_location::current(), text);
}

}  // namespace logger
