#include "platform/yaml/line_input.h"

#include <algorithm>

namespace yaml {
namespace {

// The length of "--- " or "... ": what the parser reads of a line to tell
// a document marker.
constexpr std::size_t kMarkerLength = 4;

// Returns true when `line` begins with "---" or "..." and a blank or its
// end: a marker that ends the document before it.
bool isDocumentMarker(std::string_view line) {
  if (!line.starts_with("---") && !line.starts_with("...")) return false;
  return line.size() == 3 || line[3] == ' ' || line[3] == '\t' || line[3] == '\r' ||
         line[3] == '\n';
}

}  // namespace

int LineInput::Read(void* data, unsigned char* buffer, std::size_t size, std::size_t* size_read) {
  auto& input = *static_cast<LineInput*>(data);
  *size_read = input.read(buffer, size);
  return input.failed_ ? 0 : 1;
}

std::size_t LineInput::read(unsigned char* buffer, std::size_t size) {
  if (rest_.empty() && in_ != nullptr) {
    // getline tells a last line without a line feed by the end of input it
    // met, so the feed is put back only where the stream had one.
    if (std::getline(*in_, read_line_)) {
      if (!in_->eof()) read_line_.push_back('\n');
      rest_ = read_line_;
    } else if (in_->bad()) {
      failed_ = true;
      return 0;
    }
  }
  std::size_t line_end = rest_.find('\n');
  std::size_t n = std::min(size, line_end == std::string_view::npos ? rest_.size() : line_end + 1);
  if (n == 0) return 0;
  if (at_line_start_) {
    ++line_;
    // The rest of a marker's line belongs to the next document, which the
    // parser never reaches: it ends the first one on the marker alone.
    if (isDocumentMarker(rest_)) n = std::min(n, kMarkerLength);
  }
  rest_.copy(reinterpret_cast<char*>(buffer), n);
  at_line_start_ = rest_[n - 1] == '\n';
  rest_.remove_prefix(n);
  return n;
}

}  // namespace yaml
