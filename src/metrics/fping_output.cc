#include "metrics/fping_output.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/text/number.h"
#include "platform/text/white_space.h"

namespace metrics {
namespace {

// Counts the results that follow the key; `first` is the field after it.
FpingStats parseResults(text::Fields& fields, std::string_view first) {
  FpingStats stats;
  std::string_view field = first;
  // Skips fping's "key : r1 r2 r3" separator; counted, it would report one
  // probe more than was sent and skew every loss ratio built on it.
  if (field == ":") field = fields.Next();
  for (; !field.empty(); field = fields.Next()) {
    ++stats.Sent;
    if (field == "-") {
      ++stats.Lost;
    } else if (auto value = text::ParseFloat(field)) {
      ++stats.RTTCount;
      stats.RTTSum += *value;
    }
  }
  return stats;
}

}  // namespace

utils::Result<std::vector<FpingLine>> parseFpingLines(std::string_view output) {
  std::vector<FpingLine> lines;
  // One line per target as a rule: sized once, the list never grows.
  lines.reserve(static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n')) + 1);
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    std::size_t next = end == std::string_view::npos ? output.size() : end + 1;
    std::string_view line = output.substr(start, next - start);
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (line.size() > kMaxLineBytes) {
      return utils::MakeError("scanner error: line longer than {} bytes", kMaxLineBytes);
    }
    start = next;
    text::Fields fields(line);
    const std::string_view key = fields.Next();
    const std::string_view first = fields.Next();
    if (first.empty()) continue;  // fewer than two fields
    lines.push_back({key, parseResults(fields, first)});
  }
  return lines;
}

void addLines(FpingResult& result, std::span<const FpingLine> lines) {
  result.reserve(result.size() + lines.size());
  for (const FpingLine& line : lines) result.insert_or_assign(std::string(line.key), line.stats);
}

utils::Result<FpingResult> parseFpingOutput(std::string_view output) {
  auto lines = parseFpingLines(output);
  if (!lines) return utils::Unexpected(std::move(lines.error()));
  FpingResult result;
  addLines(result, *lines);
  return result;
}

}  // namespace metrics
