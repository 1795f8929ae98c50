// Level names and the reading of level texts.
#pragma once

#include <optional>
#include <string_view>

#include "logger/logger.h"

namespace logger {

// Returns the logger's name for `level`: "error", "warning", "info" or "debug".
std::string_view LevelName(Level level);

// Returns the threshold for a level text: "info", "warn" or "debug" with case
// ignored. Returns nullopt for any other text, "warning" and "error" included.
std::optional<Level> ParseLevel(std::string_view text);

}  // namespace logger
