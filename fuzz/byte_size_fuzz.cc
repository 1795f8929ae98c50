// Fuzzes byte-size parsing: a size never depends on its digit grouping or
// on the case of its unit.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/byte_size.h"

namespace {

[[noreturn]] void fail(std::string_view text, const char* what) {
  std::fprintf(stderr, "%s for \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = text::ParseByteSize(text);

  std::string ungrouped;
  std::string upper;
  std::size_t number_end = text.find_first_not_of("0123456789.,");
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i >= number_end || text[i] != ',') ungrouped.push_back(text[i]);
    upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))));
  }
  // Dropping the number's commas changes nothing but error texts.
  if (auto plain = text::ParseByteSize(ungrouped);
      parsed.has_value() != plain.has_value() || (parsed && *parsed != *plain)) {
    fail(text, "digit grouping changed the size");
  }
  if (auto shouted = text::ParseByteSize(upper);
      parsed.has_value() != shouted.has_value() || (parsed && *parsed != *shouted)) {
    fail(text, "letter case changed the size");
  }
  // A plain integer below 2^53 is exact in every reading.
  if (parsed && !text.empty() && text.size() <= 15 &&
      text.find_first_not_of("0123456789") == std::string_view::npos) {
    if (*parsed != std::strtoull(std::string(text).c_str(), nullptr, 10)) {
      fail(text, "integer read inexactly");
    }
  }
  return 0;
}
