#include "platform/text/plain_format.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace text {
namespace {

// Returns the first '{' or '}' in [at, end), or end. Eight bytes are
// tested at a time: for a short message the scan is most of the work.
const char* findBrace(const char* at, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    // Marks the zero bytes of `x`. A borrow can mark a byte above a zero
    // byte too, never one below the first, so the lowest mark is exact.
    const auto zeroBytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    for (; end - at >= 8; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, at, sizeof word);
      const std::uint64_t marks = zeroBytes(word ^ ('{' * kOnes)) | zeroBytes(word ^ ('}' * kOnes));
      if (marks != 0) return at + std::countr_zero(marks) / 8;
    }
  }
  while (at != end && *at != '{' && *at != '}') ++at;
  return at;
}

// Appends the default form of an argument when it is one written as it
// stands; returns false, having written nothing, for any other.
struct PlainArg {
  fmt::memory_buffer& out;

  template <typename T>
  bool operator()(T value) const {
    if constexpr (std::is_same_v<T, fmt::string_view>) {
      out.append(value);
      return true;
    } else if constexpr (std::is_same_v<T, const char*>) {
      // fmt refuses a null string; leaving it to fmt keeps that.
      if (value == nullptr) return false;
      out.append(fmt::string_view(value, std::strlen(value)));
      return true;
    } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, unsigned> ||
                         std::is_same_v<T, long long> || std::is_same_v<T, unsigned long long>) {
      const fmt::format_int digits(value);
      out.append(fmt::string_view(digits.data(), digits.size()));
      return true;
    } else {
      return false;
    }
  }
};

}  // namespace

void PlainFormatTo(fmt::memory_buffer& out, fmt::string_view format, fmt::format_args args) {
  const std::size_t start = out.size();
  const char* at = format.data();
  const char* const end = at + format.size();
  int next = 0;
  for (;;) {
    const char* brace = findBrace(at, end);
    out.append(fmt::string_view(at, static_cast<std::size_t>(brace - at)));
    if (brace == end) return;
    // A '}' here starts an escape: a field's own '}' is taken with its '{'.
    if (*brace == '}' || end - brace < 2 || brace[1] != '}') break;
    if (!fmt::visit_format_arg(PlainArg{out}, args.get(next++))) break;
    at = brace + 2;
  }
  // Starts again from the beginning, so fmt sees the whole format.
  out.resize(start);
  fmt::vformat_to(fmt::appender(out), format, args);
}

}  // namespace text
