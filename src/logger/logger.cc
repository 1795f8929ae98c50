#include "logger/logger.h"

#include <fmt/format.h>

#include "logger/levelled_logger.h"
#include "platform/text/plain_format.h"

namespace logger {

bool Enabled(Level level) { return Default().Enabled(level); }

void Write(Level level, const std::source_location& location, std::string_view message) {
  Default().Write(level, location, message);
}

void VWrite(Level level, const std::source_location& location, fmt::string_view format, bool plain,
            std::span<const std::uint16_t> fields, fmt::format_args args) {
  // Most messages are written on the stack and handed on from there.
  if (plain) {
    char text[256];
    if (const char* end = text::PlainFormat(text, sizeof text, format, fields, args)) {
      Default().Write(level, location, std::string_view(text, end));
      return;
    }
  }
  fmt::memory_buffer message;
  fmt::vformat_to(fmt::appender(message), format, args);
  Default().Write(level, location, std::string_view(message.data(), message.size()));
}

void InitDefaultLog() { Default().InitDefaultLog(); }

void Init(std::shared_ptr<Writer> output, std::string_view level) {
  Default().Init(std::move(output), level);
}

}  // namespace logger
