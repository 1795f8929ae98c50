// The parser of fping's combined output into one FpingStats per result key.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "metrics/fping_stats.h"
#include "utils/error.h"

namespace metrics {

// Longest line, in bytes before its line feed (a carriage return included),
// that the parser reads.
inline constexpr std::size_t kMaxLineBytes = 65535;

// FpingLine is one result line: its key, viewing the parsed output, and its counts.
struct FpingLine {
  std::string_view key;
  FpingStats stats;
};

// Parses `output` line by line. A line of fewer than two white-space
// separated fields is skipped; otherwise its first field is the key and the
// rest are results, with a lone ":" directly after the key taken as fping's
// separator and not counted. A later line with the same key replaces the
// earlier record. Fails with "scanner error: <description>" when any line is
// longer than kMaxLineBytes; no partial result is returned then.
[[nodiscard]] utils::Result<FpingResult> parseFpingOutput(std::string_view output);

// Parses as parseFpingOutput does, but returns every result line in the
// order printed, a repeated key included, with keys that view `output`.
[[nodiscard]] utils::Result<std::vector<FpingLine>> parseFpingLines(std::string_view output);

// Adds `lines` to `result` in order: a key already there, or repeated,
// takes the counts of its last line.
void addLines(FpingResult& result, std::span<const FpingLine> lines);

}  // namespace metrics
