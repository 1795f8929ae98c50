#include "metrics/fping_output.h"

#include <vector>

#include "platform/text/number.h"
#include "platform/text/unicode.h"

namespace metrics {
namespace {

FpingStats parseFields(const std::vector<std::string_view>& fields) {
  FpingStats stats;
  std::size_t first = 1;
  // Skips fping's "key : r1 r2 r3" separator; counted, it would report one
  // probe more than was sent and skew every loss ratio built on it.
  if (fields[1] == ":") first = 2;
  stats.Sent = static_cast<std::int64_t>(fields.size() - first);
  for (std::size_t i = first; i < fields.size(); ++i) {
    if (fields[i] == "-") {
      ++stats.Lost;
    } else if (auto value = text::ParseFloat(fields[i])) {
      ++stats.RTTCount;
      stats.RTTSum += *value;
    }
  }
  return stats;
}

}  // namespace

utils::Result<FpingResult> parseFpingOutput(std::string_view output) {
  FpingResult result;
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
    std::vector<std::string_view> fields = text::SplitFields(line);
    if (fields.size() < 2) continue;
    result.insert_or_assign(std::string(fields[0]), parseFields(fields));
  }
  return result;
}

}  // namespace metrics
