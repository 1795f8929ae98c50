// RFC 3339 time texts with nanoseconds, and the local zone's offset.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace logger {

// ZoneOffset returns a zone's offset from UTC at a given instant; injected so
// tests can format in a fixed zone.
using ZoneOffset = std::function<std::chrono::seconds(std::chrono::system_clock::time_point)>;

// Returns the process's local time zone offset from UTC at `time`.
std::chrono::seconds LocalOffset(std::chrono::system_clock::time_point time);

// Appends `time`, shifted by `offset`, as "2006-01-02T15:04:05.999999999Z07:00":
// up to nine fraction digits with trailing zeros dropped (and the point too
// when the fraction is zero), "Z" for a zero offset, else +hh:mm or -hh:mm.
void AppendRfc3339Nano(std::string& out, std::chrono::system_clock::time_point time,
                       std::chrono::seconds offset);

}  // namespace logger
