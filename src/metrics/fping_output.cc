#include "metrics/fping_output.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/text/number.h"
#include "platform/text/white_space.h"

namespace metrics {
namespace {

// The white space a line of ASCII bytes can hold.
constexpr std::array<bool, 256> kAsciiSpace = [] {
  std::array<bool, 256> table{};
  for (const char c : {'\t', '\n', '\v', '\f', '\r', ' '}) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

// Returns true when no byte of `text` is above 0x7F; told a word at a time.
bool isAscii(std::string_view text) {
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    high |= word & kHighs;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]) & 0x80u;
  return high == 0;
}

// The fields of one line, split at white space as text::NextField splits
// them. Lines of ASCII only, which is what fping prints, need no decoding:
// a table tells their white space a byte at a time.
class Fields {
 public:
  explicit Fields(std::string_view line) : line_(line), ascii_(isAscii(line)) {}

  // Returns the next field, empty past the last.
  std::string_view Next() {
    if (!ascii_) return text::NextField(line_, pos_);
    const std::size_t size = line_.size();
    while (pos_ < size && kAsciiSpace[static_cast<unsigned char>(line_[pos_])]) ++pos_;
    const std::size_t start = pos_;
    while (pos_ < size && !kAsciiSpace[static_cast<unsigned char>(line_[pos_])]) ++pos_;
    return line_.substr(start, pos_ - start);
  }

 private:
  std::string_view line_;
  std::size_t pos_ = 0;
  bool ascii_;
};

// Counts the results that follow the key; `first` is the field after it.
FpingStats parseResults(Fields& fields, std::string_view first) {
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
    Fields fields(line);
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
