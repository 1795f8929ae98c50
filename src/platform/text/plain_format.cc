#include "platform/text/plain_format.h"

#include <cstring>
#include <type_traits>

namespace text {
namespace {

// Copies `size` bytes from `from` to `to` in loads and stores of a fixed
// size, the last overlapping the one before, where a copy of a size known
// only at run time would be a call: the pieces of a log message are short,
// a few words at most.
void copyShort(char* to, const char* from, std::size_t size) {
  if (size >= 8) {
    std::uint64_t word;
    for (std::size_t i = 0; i + 8 < size; i += 8) {
      std::memcpy(&word, from + i, 8);
      std::memcpy(to + i, &word, 8);
    }
    std::memcpy(&word, from + size - 8, 8);
    std::memcpy(to + size - 8, &word, 8);
  } else if (size >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + size - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + size - 4, &tail, 4);
  } else {
    for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
  }
}

// Copies `text` to `at` when it fits before `end`; returns the end of the
// copy, or null when it does not fit.
char* put(char* at, const char* end, std::string_view text) {
  if (static_cast<std::size_t>(end - at) < text.size()) return nullptr;
  copyShort(at, text.data(), text.size());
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

char* PlainFormat(char* out, std::size_t room, fmt::string_view format,
                  std::span<const std::uint16_t> fields, fmt::format_args args) {
  const char* const end = out + room;
  const char* const text = format.data();
  std::size_t from = 0;
  int next = 0;
  for (const std::uint16_t field : fields) {
    out = put(out, end, std::string_view(text + from, field - from));
    if (out == nullptr) return nullptr;
    out = fmt::visit_format_arg(PlainArg{out, end}, args.get(next++));
    if (out == nullptr) return nullptr;
    from = field + std::size_t{2};
  }
  return put(out, end, std::string_view(text + from, format.size() - from));
}

}  // namespace text
