#include "logger/logger.h"

#include <fmt/format.h>

#include "logger/levelled_logger.h"

namespace logger {

bool Enabled(Level level) { return Default().Enabled(level); }

void Write(Level level, const std::source_location& location, std::string_view message) {
  Default().Write(level, location, message);
}

void VWrite(Level level, const std::source_location& location, fmt::string_view format,
            fmt::format_args args) {
  fmt::memory_buffer message;
  fmt::vformat_to(fmt::appender(message), format, args);
  Default().Write(level, location, std::string_view(message.data(), message.size()));
}

void InitDefaultLog() { Default().InitDefaultLog(); }

void Init(std::shared_ptr<Writer> output, std::string_view level) {
  Default().Init(std::move(output), level);
}

}  // namespace logger
