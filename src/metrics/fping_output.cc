#include "metrics/fping_output.h"

#include <algorithm>
#include <optional>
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

// Reads a line as fping prints it, in one pass: fields of printable ASCII
// separated by spaces, the results each "-" or a short plain decimal
// ("0.041"). Returns false, having set nothing, for a line of any other
// kind or of fewer than two fields, which the general reading then takes;
// its counts are the general reading's, the sum included, since a short
// decimal reads through text::ReadShortDecimal either way. Split into
// fields first and each then read as a number, a line is scanned twice:
// that was half the parsing of thousands of lines.
bool readPrintedLine(std::string_view line, FpingLine& out) {
  const char* at = line.data();
  const char* const end = at + line.size();
  const auto printable = [](char c) { return c > ' ' && c < '\x7f'; };
  const auto skipSpaces = [&] {
    while (at != end && *at == ' ') ++at;
  };
  // Whether the field read ends where it should: at a space or the line's end.
  const auto fieldEnds = [&] { return at == end || *at == ' '; };

  skipSpaces();
  const char* const key = at;
  while (at != end && printable(*at)) ++at;
  if (at == key || !fieldEnds()) return false;
  const std::string_view key_field(key, static_cast<std::size_t>(at - key));
  skipSpaces();
  if (at == end) return false;
  // A lone ":" directly after the key is fping's separator, not a result.
  if (*at == ':' && (at + 1 == end || at[1] == ' ')) {
    ++at;
    skipSpaces();
  }
  FpingStats stats;
  while (at != end) {
    if (*at == '-' && (at + 1 == end || at[1] == ' ')) {
      ++at;
      ++stats.Sent;
      ++stats.Lost;
    } else {
      const std::optional<double> value = text::ReadShortDecimal(at, end);
      if (!value || !fieldEnds()) return false;
      ++stats.Sent;
      ++stats.RTTCount;
      stats.RTTSum += *value;
    }
    skipSpaces();
  }
  out = FpingLine{key_field, stats};
  return true;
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
    if (FpingLine printed; readPrintedLine(line, printed)) {
      lines.push_back(printed);
      continue;
    }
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
