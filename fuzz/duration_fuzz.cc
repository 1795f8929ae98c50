// Fuzzes duration parsing; every accepted text must survive a round trip
// through the operator form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/text/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = text::ParseDuration(text);
  if (!parsed) return 0;
  std::string formatted = text::FormatDuration(*parsed);
  auto again = text::ParseDuration(formatted);
  if (!again || *again != *parsed) {
    std::fprintf(stderr, "round trip of %lld ns through \"%s\" failed\n",
                 static_cast<long long>(parsed->count()), formatted.c_str());
    std::abort();
  }
  return 0;
}
