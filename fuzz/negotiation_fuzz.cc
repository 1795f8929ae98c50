// Fuzzes Accept and Accept-Encoding negotiation. The input is the Accept
// value; its lines are also the values of the Accept-Encoding fields.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/prom/negotiation.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Folds only the bytes of `text`, so `word` must already be lower case: "GZIP" in the input
// matches "gzip", but an upper-case `word` would never match. The cast keeps bytes from 0x80 up
// out of the negative range, where tolower is undefined.
bool containsFolded(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }) != text.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  prom::Format format = prom::NegotiateFormat(input);
  if (format.type != prom::FormatType::kText &&
      !containsFolded(input, "application/vnd.google.protobuf")) {
    fail("a protobuf format chosen without being asked for");
  }

  std::vector<std::string_view> values;
  // The bound is inclusive so that empty input still yields one empty value and a trailing newline
  // yields a last empty one. For "gzip\nbr" the slices are 0 to 4 and 5 to 7; start then becomes
  // 8, past the size of 7, and the loop ends.
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = std::min(input.find('\n', start), input.size());
    values.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  prom::Compression compression = prom::NegotiateCompression(values);
  // A wildcard can select a coding without naming it, so its presence anywhere excuses the choice.
  if (compression == prom::Compression::kGzip && !containsFolded(input, "gzip") &&
      input.find('*') == std::string_view::npos) {
    fail("gzip chosen without being offered");
  }
  if (compression == prom::Compression::kZstd && !containsFolded(input, "zstd") &&
      input.find('*') == std::string_view::npos) {
    fail("zstd chosen without being offered");
  }
  // A repeated field adds no preference that is not already there.
  std::vector<std::string_view> twice = values;
  twice.insert(twice.end(), values.begin(), values.end());
  if (prom::NegotiateCompression(twice) != compression) fail("a repeated field changed the choice");
  return 0;
}
