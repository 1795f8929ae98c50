// Duration texts: parsing "1h30m"-style durations and writing them back.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace text {

// Durations are signed 64-bit counts of nanoseconds.
using Duration = std::chrono::nanoseconds;

// Parses an optional sign followed by one or more "<number><unit>" groups,
// units "ns", "us" ("µs", "μs"), "ms", "s", "m", "h"; a lone "0" needs no
// unit. Fails with `invalid duration "<text>"` on bad syntax,
// `missing unit in duration "<text>"`, `unknown unit "<u>" in duration
// "<text>"`, or `duration out of range "<text>"` when the value does not
// fit 64-bit nanoseconds.
[[nodiscard]] utils::Result<Duration> ParseDuration(std::string_view text);

// Formats a duration the way operators read it: "1h0m0s", "1m30s", "1.5s",
// "500ms", "1.5µs", "10ns", "0s"; negative durations carry a leading "-".
std::string FormatDuration(Duration duration);

}  // namespace text
