#include "metrics/fping_runs.h"

#include <algorithm>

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

}  // namespace metrics
