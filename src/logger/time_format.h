// RFC 3339 time texts with nanoseconds, and the local zone's offset.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// Rfc3339Writer appends what AppendRfc3339Nano appends, working out the
// date and clock only when the second or the offset changes: a log written
// many lines a second then pays for the fraction alone.
// Thread safety: none.
class Rfc3339Writer {
 public:
  // The room Write needs: the longest text it writes, a date and clock
  // whose year has six characters (std::chrono::year ends at -32767), a
  // point and nine digits and an offset (37 bytes), and the slack that its
  // copies of a fixed size run over.
  static constexpr std::size_t kMaxBytes = 24 + 10 + 8;

  void Append(std::string& out, std::chrono::system_clock::time_point time,
              std::chrono::seconds offset);
  // Writes the same text at `at`, which has room for kMaxBytes; returns its end.
  char* Write(char* at, std::chrono::system_clock::time_point time, std::chrono::seconds offset);

 private:
  std::int64_t second_ = INT64_MIN;
  std::chrono::seconds offset_{0};
  // "2006-01-02T15:04:05" of second_, and "Z" or "+hh:mm", each copied
  // whole (a few stores) and then cut to its size.
  char clock_[24] = {};
  std::size_t clock_size_ = 0;
  char zone_[8] = {};
  std::size_t zone_size_ = 0;
};

}  // namespace logger
