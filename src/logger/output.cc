#include "logger/output.h"

#include <unistd.h>

#include "logger/logger.h"

namespace logger {

void LogOutput(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  Info(text);
}

}  // namespace logger
