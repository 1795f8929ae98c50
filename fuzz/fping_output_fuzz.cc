// Fuzzes the parser of fping's output: its counts and sums must agree with
// the output's fields as the field splitter and the number reader see
// them, and placing its lines by a target list must keep each key's counts.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/fping_output.h"
#include "metrics/fping_run.h"
#include "metrics/target_index.h"
#include "platform/text/number.h"
#include "platform/text/white_space.h"

namespace {

[[noreturn]] void fail(const std::string& key, const char* what) {
  std::fprintf(stderr, "%s for key \"%s\"\n", what, key.c_str());
  std::abort();
}

// Returns the fields of `line` as the field splitter walks them.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  for (auto field = text::NextField(line, pos); !field.empty();
       field = text::NextField(line, pos)) {
    fields.push_back(field);
  }
  return fields;
}

// Places the lines of `output` by an index of every other key of `result`,
// listed backwards so the printed order is never the listed one, and checks
// that each key keeps its counts, in its slot or among the others.
void checkPlaced(std::string_view output, const metrics::FpingResult& result) {
  std::map<std::string, metrics::FpingStats> sorted(result.begin(), result.end());
  std::vector<std::string> targets;
  bool take = true;
  for (const auto& entry : sorted) {
    if (take) targets.insert(targets.begin(), entry.first);
    take = !take;
  }
  metrics::TargetIndex index(targets);
  std::vector<utils::Result<metrics::FpingLines>> runs;
  runs.emplace_back(metrics::FpingLines{std::make_unique<const std::string>(output), {}});
  runs.back()->lines = *metrics::parseFpingLines(*runs.back()->output);
  const std::vector<std::span<const std::string>> slices = {targets};
  metrics::PlacedLines placed = metrics::placeLines(index, slices, runs);

  if (placed.slots.size() != targets.size()) fail("", "a slot per target");
  for (std::size_t slot = 0; slot < placed.slots.size(); ++slot) {
    const std::string& key = *index.sorted()[slot];
    if (!placed.slots[slot] || *placed.slots[slot] != result.at(key)) fail(key, "slot differs");
  }
  if (placed.others.size() + targets.size() != result.size()) fail("", "others differ");
  for (const auto& [key, stats] : placed.others) {
    if (stats != result.at(key)) fail(key, "other key differs");
  }
}

struct Expected {
  std::int64_t sent = 0;
  std::int64_t lost = 0;
  std::int64_t rtt_count = 0;
  double rtt_sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view output(reinterpret_cast<const char*>(data), size);
  auto result = metrics::parseFpingOutput(output);

  std::map<std::string, Expected> expected;
  bool too_long = false;
  for (std::size_t start = 0; start < output.size();) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (line.size() > metrics::kMaxLineBytes) too_long = true;
    auto fields = splitFields(line);
    if (fields.size() < 2) continue;
    Expected e;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      if (i == 1 && fields[i] == ":") continue;
      ++e.sent;
      if (fields[i] == "-") {
        ++e.lost;
      } else if (auto value = text::ParseFloat(fields[i])) {
        ++e.rtt_count;
        e.rtt_sum += *value;
      }
    }
    expected.insert_or_assign(std::string(fields[0]), e);
  }

  if (result.has_value() == too_long) fail("", "an over-long line decides the outcome");
  if (!result) return 0;
  if (result->size() != expected.size()) fail("", "keys differ from the lines' first fields");
  for (const auto& [key, stats] : *result) {
    auto it = expected.find(key);
    if (it == expected.end()) fail(key, "unexpected key");
    if (stats.Sent != it->second.sent) fail(key, "probe count differs from the fields");
    if (stats.Lost != it->second.lost) fail(key, "loss count differs from the \"-\" fields");
    if (stats.RTTCount != it->second.rtt_count) fail(key, "latency count differs from the numbers");
    // Summed in the same order from the same numbers: equal to the bit.
    if (std::memcmp(&stats.RTTSum, &it->second.rtt_sum, sizeof(double)) != 0) {
      fail(key, "latency sum differs from the numbers");
    }
    if (stats.RTTCount < 0 || stats.Lost + stats.RTTCount > stats.Sent) {
      fail(key, "counts do not add up");
    }
    if (stats.RTTCount == 0 && stats.RTTSum != 0) fail(key, "a sum without latencies");
    if (std::isnan(stats.RTTSum)) fail(key, "NaN sum");
  }
  checkPlaced(output, *result);
  return 0;
}
