/*
 * Checks how fping lines find their way back to the targets asked for. TargetIndex gives each
 * distinct target a slot in sorted order, and placeLines uses it to put every run's lines into
 * those slots, keeping keys that are no target in a map by name. Runs and slices are paired by
 * position, and later lines win over earlier ones.
 */
#include "metrics/target_index.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "metrics/fping_output.h"

namespace metrics {
namespace {

// "a" is listed twice but gets one slot, so five targets give four.
TEST(TargetIndex, FindsEachTargetsSlotWhateverOrderTheKeysComeIn) {
  const std::vector<std::string> targets = {"b", "a", "c", "a", "d"};
  TargetIndex index(targets);
  ASSERT_EQ(index.sorted().size(), 4u);
  std::vector<std::string> sorted;
  for (const std::string* target : index.sorted()) sorted.push_back(*target);
  EXPECT_EQ(sorted, (std::vector<std::string>{"a", "b", "c", "d"}));

  const std::map<std::string, std::size_t> slot = {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}};
  static const struct {
    const char* name;
    std::vector<std::string> keys;
  } cases[] = {
      {"as listed", {"b", "a", "c", "a", "d"}},
      {"reversed", {"d", "a", "c", "a", "b"}},
      {"a key missing", {"b", "c", "a", "d"}},
      {"keys of no target in between", {"ICMP", "b", "a", "x", "c", "a", "d", "zz", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cursor is carried from key to key within a row and starts again at 0 for the next.
    // Whatever it holds, the slot found must be the same, which the reversed and gapped rows test.
    std::size_t next = 0;
    for (const std::string& key : c.keys) {
      SCOPED_TRACE(key);
      const std::size_t before = next;
      const std::size_t found = index.find(key, next);
      if (auto want = slot.find(key); want != slot.end()) {
        EXPECT_EQ(found, want->second);
      } else {
        EXPECT_EQ(found, TargetIndex::kNone);
        // An unknown key must leave the cursor alone, so a diagnostic line between two targets
        // does not lose the place in the list.
        EXPECT_EQ(next, before);
      }
    }
  }

  std::size_t next = 0;
  EXPECT_EQ(TargetIndex().find("a", next), TargetIndex::kNone);
  EXPECT_TRUE(TargetIndex().sorted().empty());
}

// Returns one run's lines read from `output`.
utils::Result<FpingLines> printed(const std::string& output) {
  // The text moves into the run's own heap string before it is parsed, so its address stays the
  // same when the run is moved into a vector. It must be text that parses, as the result is
  // dereferenced at once.
  FpingLines run{std::make_unique<const std::string>(output), {}};
  run.lines = *parseFpingLines(*run.output);
  return run;
}

// The second run fails, which leaves "c" without stats. "b" belongs to the first slice and is all
// lost there, but the third run prints it again with 1 1 1, so its slot ends as {3, 0, 3, 3}.
TEST(PlaceLines, JoinsRunsLeavesOutFailuresAndLetsTheLastLineWin) {
  const std::vector<std::string> targets = {"b", "a", "dup", "c", "d", "dup"};
  TargetIndex index(targets);  // slots: a b c d dup
  const std::vector<std::span<const std::string>> slices = {std::span(targets).subspan(0, 2),
                                                            std::span(targets).subspan(2, 2),
                                                            std::span(targets).subspan(4, 2)};
  std::vector<utils::Result<FpingLines>> runs;
  runs.push_back(printed("b : - - -\na : 0.1 0.2 0.3\nICMP Host Unreachable from x\n"));
  runs.push_back(utils::MakeError("invalid target: c"));
  // The two "dup" lines are not added up: the last one replaces the first, giving three latencies
  // of 0.1 and no loss.
  runs.push_back(printed("dup : - 0.5 -\nd : 0.2 - 0.3\ndup : 0.1 0.1 0.1\nb : 1 1 1\n"));

  PlacedLines placed = placeLines(index, slices, runs);
  // An empty slot differs from stats of zero: it says that no line was placed for the target.
  const std::vector<std::optional<FpingStats>> want = {
      FpingStats{3, 0, 3, 0.6000000000000001},   // a
      FpingStats{3, 0, 3, 3},                    // b: the later run's line
      std::nullopt,                              // c: its run failed
      FpingStats{3, 1, 2, 0.5},                  // d
      FpingStats{3, 0, 3, 0.30000000000000004},  // dup: its last line
  };
  EXPECT_EQ(placed.slots, want);
  EXPECT_EQ(placed.others, (FpingResult{{"ICMP", {4, 0, 0, 0}}}));

  // Another list's runs, with no index: every key is kept by name, the
  // last line of each winning, as parseFpingOutput keeps them.
  PlacedLines unindexed = placeLines(TargetIndex(), slices, runs);
  EXPECT_TRUE(unindexed.slots.empty());
  // The same text as the first and third runs in one piece; the failed run adds nothing.
  auto all = parseFpingOutput(
      "b : - - -\na : 0.1 0.2 0.3\nICMP Host Unreachable from x\n"
      "dup : - 0.5 -\nd : 0.2 - 0.3\ndup : 0.1 0.1 0.1\nb : 1 1 1\n");
  ASSERT_TRUE(all);
  EXPECT_EQ(unindexed.others, *all);
}

}  // namespace
}  // namespace metrics
