#include "metrics/fping_runs.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace metrics {

std::vector<std::span<const std::string>> splitTargets(std::span<const std::string> targets,
                                                       std::size_t per_run) {
  if (per_run == 0 || targets.size() <= per_run) return {targets};
  std::vector<std::span<const std::string>> slices;
  slices.reserve((targets.size() + per_run - 1) / per_run);
  for (std::size_t first = 0; first < targets.size(); first += per_run) {
    slices.push_back(targets.subspan(first, std::min(per_run, targets.size() - first)));
  }
  return slices;
}

FpingResult mergeResults(std::vector<utils::Result<FpingResult>>& runs) {
  FpingResult merged;
  bool first = true;
  for (auto& run : runs) {
    if (!run) continue;
    if (first) {
      // The first result is taken whole: with one run nothing is copied.
      merged = std::move(*run);
      first = false;
      continue;
    }
    merged.reserve(merged.size() + run->size());
    for (auto& [key, stats] : *run) merged.insert_or_assign(key, stats);
  }
  return merged;
}

std::vector<utils::Result<FpingResult>> startRuns(
    const std::vector<std::span<const std::string>>& slices, const Runner& run) {
  std::vector<utils::Result<FpingResult>> outcomes(slices.size(), FpingResult{});
  if (slices.empty()) return outcomes;

  std::vector<std::thread> threads;
  std::vector<std::size_t> left_over;
  threads.reserve(slices.size() - 1);
  for (std::size_t i = 0; i + 1 < slices.size(); ++i) {
    try {
      threads.emplace_back([&, i] { outcomes[i] = run(slices[i]); });
    } catch (const std::system_error&) {
      // Out of threads: the run still happens, only later.
      left_over.push_back(i);
    }
  }
  outcomes.back() = run(slices.back());
  for (std::size_t i : left_over) outcomes[i] = run(slices[i]);
  for (auto& thread : threads) thread.join();
  return outcomes;
}

}  // namespace metrics
