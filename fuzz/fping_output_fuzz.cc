// Fuzzes the parser of fping's output: its counts and sums must agree with
// the output's fields as the field splitter and the number reader see them.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/fping_output.h"
#include "platform/text/number.h"
#include "platform/text/white_space.h"

namespace {

// Aborting is what makes the fuzzer count the input as a crash; a plain return would pass it over.
[[noreturn]] void fail(const std::string& key, const char* what) {
  std::fprintf(stderr, "%s for key \"%s\"\n", what, key.c_str());
  std::abort();
}

// Returns the fields of `line` as the field splitter walks them.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  // NextField moves pos past each field it returns, and an empty field means the line is used up.
  for (auto field = text::NextField(line, pos); !field.empty();
       field = text::NextField(line, pos)) {
    fields.push_back(field);
  }
  return fields;
}

// One key's tally, counted here independently of the parser. A field that is neither "-" nor a
// number raises only sent, so lost + rtt_count may stay below sent.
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
  // A final newline adds no empty last line: for "a 1\n", end is 3, start becomes 4, the size, and
  // the loop stops.
  for (std::size_t start = 0; start < output.size();) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    // Checked before short lines are skipped, so an over-long line counts even with fewer than two
    // fields.
    if (line.size() > metrics::kMaxLineBytes) too_long = true;
    auto fields = splitFields(line);
    if (fields.size() < 2) continue;
    Expected e;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      // Only a ":" right after the key is a separator; a later one counts as a probe. "a : 1.5 -
      // x" gives sent 3, lost 1, rtt_count 1 and rtt_sum 1.5.
      if (i == 1 && fields[i] == ":") continue;
      ++e.sent;
      if (fields[i] == "-") {
        ++e.lost;
      } else if (auto value = text::ParseFloat(fields[i])) {
        ++e.rtt_count;
        e.rtt_sum += *value;
      }
    }
    // When a key repeats, its last line replaces the earlier tally instead of adding to it.
    expected.insert_or_assign(std::string(fields[0]), e);
  }

  // Equality is the failure: a result must exist exactly when no line was too long.
  if (result.has_value() == too_long) fail("", "an over-long line decides the outcome");
  if (!result) return 0;
  // Equal sizes, with every result key found below, prove that both maps hold the same keys.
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
    // Identical NaNs pass the bytewise comparison above, so they need their own check.
    if (std::isnan(stats.RTTSum)) fail(key, "NaN sum");
  }
  return 0;
}
