#include "platform/text/plain_format.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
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

// Copies `text` to `at` when it fits before `end`; returns the end of the
// copy, or null when it does not fit.
char* put(char* at, const char* end, std::string_view text) {
  if (static_cast<std::size_t>(end - at) < text.size()) return nullptr;
  // An empty view may have no data at all, which memcpy must not be given.
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// Writes the default form of an argument at `at` when it is one written as
// it stands and fits before `end`; returns its end, or null for any other.
struct PlainArg {
  char* at;
  const char* end;

  template <typename T>
  char* operator()(T value) const {
    if constexpr (std::is_same_v<T, fmt::string_view>) {
      return put(at, end, std::string_view(value.data(), value.size()));
    } else if constexpr (std::is_same_v<T, const char*>) {
      // fmt refuses a null string; leaving it to fmt keeps that.
      return value == nullptr ? nullptr : put(at, end, value);
    } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, unsigned> ||
                         std::is_same_v<T, long long> || std::is_same_v<T, unsigned long long>) {
      const fmt::format_int digits(value);
      return put(at, end, std::string_view(digits.data(), digits.size()));
    } else {
      return nullptr;
    }
  }
};

}  // namespace

void PlainFormatTo(fmt::memory_buffer& out, fmt::string_view format, fmt::format_args args) {
  // Written on the stack and appended once: a log message is short, and
  // appending piece by piece cost as much as the rest.
  char text[256];
  char* written = text;
  const char* const room = text + sizeof text;
  const char* at = format.data();
  const char* const end = at + format.size();
  int next = 0;
  while (written != nullptr) {
    const char* brace = findBrace(at, end);
    written = put(written, room, std::string_view(at, static_cast<std::size_t>(brace - at)));
    if (written == nullptr) break;
    if (brace == end) {
      out.append(text, written);
      return;
    }
    // A '}' here starts an escape: a field's own '}' is taken with its '{'.
    if (*brace == '}' || end - brace < 2 || brace[1] != '}') break;
    written = fmt::visit_format_arg(PlainArg{written, room}, args.get(next++));
    at = brace + 2;
  }
  // A message of any other kind, or a long one, is fmt's to write.
  fmt::vformat_to(fmt::appender(out), format, args);
}

}  // namespace text
