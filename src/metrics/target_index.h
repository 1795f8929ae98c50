// TargetIndex: where each configured target's result goes, worked out once when the list is set.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/fping_run.h"
#include "metrics/fping_stats.h"
#include "utils/error.h"

namespace metrics {

// TargetIndex gives each distinct target of a list a slot, its position in
// the sorted list, and finds the slot of a result key. fping prints its
// results in the order of its arguments, so the index follows that order
// and mostly finds a key with one comparison; a key out of that order is
// looked up in the sorted list. Immutable, so thread-safe.
class TargetIndex {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // An index of no targets: every key is found in none.
  TargetIndex() = default;
  // Indexes `targets`, which must outlive the index unchanged.
  explicit TargetIndex(std::span<const std::string> targets);

  // The distinct targets, sorted (as gathering orders their series): the
  // slots, in order.
  std::span<const std::string* const> sorted() const { return sorted_; }

  // Returns the slot of `key`, or kNone when no target is `key`. `next` is
  // the position in the list that the key is expected at: a line's key is
  // usually the target after the previous line's. On a find it is moved
  // past the target found, and left as it is otherwise.
  std::size_t find(std::string_view key, std::size_t& next) const;

 private:
  std::span<const std::string> targets_;
  std::vector<const std::string*> sorted_;
  std::vector<std::size_t> slot_of_;   // for each position in targets_
  std::vector<std::size_t> first_at_;  // for each slot, its first position in targets_
};

// PlacedLines holds a scrape's result lines by key: the counts of each
// indexed target in its slot, any other key in a map.
struct PlacedLines {
  std::vector<std::optional<FpingStats>> slots;  // as TargetIndex::sorted()
  FpingResult others;
};

// Places the lines of the runs that succeeded, in run order and then line
// order, so a key printed again keeps the counts of its last line. `runs`
// are the outcomes of running fping over `slices` of the indexed list, one
// per slice; with other targets, give an empty index.
PlacedLines placeLines(const TargetIndex& index,
                       const std::vector<std::span<const std::string>>& slices,
                       std::span<const utils::Result<FpingLines>> runs);

}  // namespace metrics
