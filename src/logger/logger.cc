#include "logger/logger.h"

#include "logger/levelled_logger.h"

namespace logger {

bool Enabled(Level level) { return Default().Enabled(level); }

void Write(Level level, const std::source_location& location, std::string_view message) {
  Default().Write(level, location, message);
}

void InitDefaultLog() { Default().InitDefaultLog(); }

void Init(std::shared_ptr<Writer> output, std::string_view level) {
  Default().Init(std::move(output), level);
}

}  // namespace logger
