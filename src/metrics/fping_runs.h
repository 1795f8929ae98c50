// Splitting a target list into concurrent fping runs, starting them, and merging their results.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "metrics/fping_stats.h"
#include "utils/error.h"

namespace metrics {

// Returns `targets` cut, in order, into consecutive slices of at most
// `per_run` targets; the last slice may be shorter. A `per_run` of 0, or one
// at least as large as the list, gives one slice over the whole list, and an
// empty list gives one empty slice, so a scrape always starts fping at least
// once. The slices view `targets`, which must outlive them.
std::vector<std::span<const std::string>> splitTargets(std::span<const std::string> targets,
                                                       std::size_t per_run);

// Merges the results of runs given in run order into one. A key that two
// runs report keeps the later run's counts, as a later line does within one
// run. Failed runs contribute nothing.
FpingResult mergeResults(std::vector<utils::Result<FpingResult>>& runs);

// Runner runs fping once over the targets of one slice.
using Runner = std::function<utils::Result<FpingResult>(std::span<const std::string>)>;

// Starts `run` over every slice at once, each on a thread of its own (the
// last on the calling thread), and waits for all of them. Returns the
// outcomes in slice order. A slice whose thread cannot be made runs on the
// calling thread after the others have started, so it is late, never lost.
std::vector<utils::Result<FpingResult>> startRuns(
    const std::vector<std::span<const std::string>>& slices, const Runner& run);

}  // namespace metrics
