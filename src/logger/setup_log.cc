#include "logger/setup_log.h"

#include <cstdint>
#include <limits>

#include "logger/file_rotator.h"
#include "logger/logger.h"
#include "platform/text/byte_size.h"

namespace logger {

utils::Status SetupLog(const Config& config) {
  const auto parsed = text::ParseByteSize(config.MaxSize);
  if (!parsed) {
    Errorf("Parsing log size failed: {}", parsed.error());
    return utils::Unexpected(parsed.error());
  }
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto max_size = static_cast<std::int64_t>(*parsed > kLargest ? kLargest : *parsed);
  Init(NewFileRotator(config.LogPath, max_size, config.MaxAge), config.Level);
  return utils::Ok();
}

}  // namespace logger
