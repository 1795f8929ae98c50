// Error values: the message-text error and the Result alias every module returns.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace utils {

// Error holds the message text of a failure. Wrapping keeps the inner text
// after a prefix, so "invalid URI format: <inner>" reads from outer to inner.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

  // Returns a new error whose text is `prefix` directly followed by this one's.
  Error Wrap(std::string_view prefix) const { return Error(std::string(prefix) + message_); }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

// Result<T> is a T or an Error; Result<void> (Status) is success or an Error.
// Kept behind one alias so moving to std::expected later is a one-line change.
template <typename T>
using Result = tl::expected<T, Error>;
using Status = Result<void>;

// Returns the unexpected value of a Result<T> for any T, with a formatted text.
template <typename... Args>
[[nodiscard]] tl::unexpected<Error> MakeError(fmt::format_string<Args...> format, Args&&... args) {
  return tl::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}

// Returns the unexpected value for an existing error.
[[nodiscard]] inline tl::unexpected<Error> Unexpected(Error error) {
  return tl::unexpected<Error>(std::move(error));
}

// Returns the success value of a Status.
[[nodiscard]] inline Status Ok() { return {}; }

}  // namespace utils

template <>
struct fmt::formatter<utils::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const utils::Error& error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
