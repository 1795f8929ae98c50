// The parser's input, handed to it one line at a time.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

namespace yaml {

// LineInput hands the YAML parser its input no more than one line per read.
// The parser checks the encoding of every byte it is handed at once, so
// with larger reads a byte that is no UTF-8 text in a later document would
// fail the first; a line at a time keeps its reading just ahead of its
// scanning. Reads a stream, or a text that must outlive it. Not thread-safe.
class LineInput {
 public:
  explicit LineInput(std::istream& in) : in_(&in) {}
  explicit LineInput(std::string_view text) : rest_(text) {}

  // Reads into `buffer` up to `size` bytes of the current line, through its
  // line feed; libyaml's read handler, with `data` this LineInput. Sets
  // `size_read` to 0 at the end of the input. Returns 0 when the stream
  // fails to read, else 1.
  static int Read(void* data, unsigned char* buffer, std::size_t size, std::size_t* size_read);

  // Returns the line, counted from 1, that the last bytes read belong to.
  int line() const { return line_; }

 private:
  std::size_t read(unsigned char* buffer, std::size_t size);

  std::istream* in_ = nullptr;
  std::string read_line_;  // the line last read from in_
  std::string_view rest_;  // what is still to hand out of the text or of read_line_
  int line_ = 0;
  bool at_line_start_ = true;
  bool failed_ = false;
};

}  // namespace yaml
