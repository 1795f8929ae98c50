// FpingStats: the counts parsed from one fping result line, and a run's result map.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace metrics {

// FpingStats holds the counts of one output line. Lost + RTTCount never
// exceeds Sent.
struct FpingStats {
  std::int64_t Sent = 0;      // result fields after the key (the ":" separator excluded)
  std::int64_t Lost = 0;      // fields that are exactly "-"
  std::int64_t RTTCount = 0;  // fields that read wholly as a number
  double RTTSum = 0;          // sum of those numbers, in fping's unit

  friend bool operator==(const FpingStats&, const FpingStats&) = default;
};

// FpingResult maps each result key (a line's first field, as printed) to
// the counts of the last line that began with it.
using FpingResult = std::unordered_map<std::string, FpingStats>;

}  // namespace metrics
