#include "metrics/target_index.h"

#include <algorithm>
#include <numeric>

namespace metrics {

TargetIndex::TargetIndex(std::span<const std::string> targets) : targets_(targets) {
  std::vector<std::size_t> order(targets.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable, so a target listed twice has its first position first.
  std::stable_sort(order.begin(), order.end(),
                   [targets](std::size_t a, std::size_t b) { return targets[a] < targets[b]; });
  slot_of_.resize(targets.size());
  for (std::size_t position : order) {
    const std::string& target = targets[position];
    // fping prints one line per key: a target listed twice has one slot.
    if (sorted_.empty() || *sorted_.back() != target) {
      sorted_.push_back(&target);
      first_at_.push_back(position);
    }
    slot_of_[position] = sorted_.size() - 1;
  }
}

std::size_t TargetIndex::find(std::string_view key, std::size_t& next) const {
  if (next < targets_.size() && targets_[next] == key) return slot_of_[next++];
  auto found = std::lower_bound(
      sorted_.begin(), sorted_.end(), key,
      [](const std::string* target, std::string_view k) { return std::string_view(*target) < k; });
  if (found == sorted_.end() || **found != key) return kNone;
  const auto slot = static_cast<std::size_t>(found - sorted_.begin());
  next = first_at_[slot] + 1;
  return slot;
}

PlacedLines placeLines(const TargetIndex& index,
                       const std::vector<std::span<const std::string>>& slices,
                       std::span<const utils::Result<FpingLines>> runs) {
  PlacedLines placed;
  placed.slots.resize(index.sorted().size());
  std::size_t first = 0;  // the position in the list of the run's first target
  for (std::size_t run = 0; run < runs.size(); ++run) {
    if (runs[run]) {
      std::size_t next = first;
      for (const FpingLine& line : runs[run]->lines) {
        const std::size_t slot = index.find(line.key, next);
        if (slot == TargetIndex::kNone) {
          placed.others.insert_or_assign(std::string(line.key), line.stats);
        } else {
          placed.slots[slot] = line.stats;
        }
      }
    }
    if (run < slices.size()) first += slices[run].size();
  }
  return placed;
}

}  // namespace metrics
