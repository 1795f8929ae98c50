// Unicode white space: the White_Space property, fields split at it, trimming.
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

// Returns true when `code_point` has the Unicode White_Space property.
bool IsWhiteSpace(char32_t code_point);

// Returns the next field of `line` at or after byte `pos` and moves `pos` to
// the end of that field; fields are the runs between White_Space
// characters, never empty. Returns an empty view when no field is left.
// Bytes that are not valid UTF-8 are never white space and stay in their
// field. Walks a line without building a list.
std::string_view NextField(std::string_view line, std::size_t& pos);

// Fields walks the fields of one line as NextField finds them.
class Fields {
 public:
  explicit Fields(std::string_view line);

  // Returns the next field, or an empty view when no field is left.
  std::string_view Next();

 private:
  std::string_view line_;
  std::size_t pos_ = 0;
};

// Removes White_Space characters from both ends.
std::string_view TrimSpace(std::string_view text);

}  // namespace text
