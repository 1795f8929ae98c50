// FormatAt: a format string checked at compile time, with the place that gave it.
#pragma once

#include <concepts>
#include <source_location>
#include <string_view>

#include <fmt/format.h>

namespace text {

// FormatAt carries a format string checked at compile time together with
// the location of the call that passed it, so that what is reported names
// its call site rather than the helper that formats it.
template <typename... Args>
struct FormatAt {
  template <typename S>
  requires std::convertible_to<const S&, std::string_view>
  consteval FormatAt(const S& text, std::source_location location = std::source_location::current())
      : format(text), location(location) {}

  fmt::format_string<Args...> format;
  std::source_location location;
};

}  // namespace text
