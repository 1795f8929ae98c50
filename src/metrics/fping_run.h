// runFping: one validated run of fping over a target list, parsed into counts.
#pragma once

#include <span>
#include <string>

#include "metrics/fping_stats.h"
#include "utils/error.h"

namespace metrics {

// Validates every target in order, then runs "fping -C 3 -q <targets>" once
// (targets untrimmed, duplicates kept) with fping looked up afresh on PATH,
// waits for it and parses its combined output. A non-zero exit or a
// terminating signal is logged at debug level and the output is parsed as
// usual. Fails, returning no result, with "invalid target: <target>" for
// the first invalid target (fping is not started), "fping execution failed:
// <description>, output: <output>" when fping cannot be found, started or
// read, or the parser's "scanner error: ..." for an over-long line.
// Thread-safe: each call has its own child and result.
[[nodiscard]] utils::Result<FpingResult> runFping(std::span<const std::string> targets);

}  // namespace metrics
