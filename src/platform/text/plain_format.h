// PlainFormat: fmt's formatting, quicker for formats whose fields are all "{}".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <fmt/format.h>

namespace text {

// Where the fields of a format are, found once (at compile time for a
// format checked then), so that writing a message scans nothing.
template <std::size_t N>
struct PlainFields {
  // Whether the format has exactly N fields, each "{}", and no other brace.
  bool plain = false;
  // Where each field's '{' is, in order.
  std::array<std::uint16_t, N> at{};
};

// Returns the places of the N fields of `format`, or a PlainFields that is
// not plain when the format has another number of fields, a field with
// anything between its braces, an escaped or unmatched brace, or a field
// beyond the first 64 KiB.
template <std::size_t N>
constexpr PlainFields<N> FindPlainFields(std::string_view format) {
  PlainFields<N> found;
  std::size_t count = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '}') return {};
    if (format[i] != '{') continue;
    if (i + 1 == format.size() || format[i + 1] != '}' || count == N || i > UINT16_MAX) return {};
    found.at[count++] = static_cast<std::uint16_t>(i);
    ++i;
  }
  if (count != N) return {};
  found.plain = true;
  return found;
}

// Writes `format` formatted with `args` at `out`, which has room for
// `room` bytes, exactly as fmt::vformat_to would; `fields` are the places
// of its fields as FindPlainFields found them in a plain format. Returns
// the end of the text, or null when an argument is not an integer or a
// string or the text does not fit; what it wrote at `out` is then
// undefined, and the message is fmt's to write. A short log message costs
// more in fmt's parser than in its writing, which is why this exists.
char* PlainFormat(char* out, std::size_t room, fmt::string_view format,
                  std::span<const std::uint16_t> fields, fmt::format_args args);

}  // namespace text
