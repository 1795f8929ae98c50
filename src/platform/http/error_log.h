// The HTTP layer's one channel for errors that no caller can take.
#pragma once

#include <functional>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "platform/text/format_at.h"

namespace http {

// ErrorSink receives one error message, without a trailing newline, and
// the place in the layer that reported it.
using ErrorSink = std::function<void(std::string_view message, const std::source_location& where)>;

// Sets where the layer reports what it cannot return (an exception that
// escaped a handler, a failed accept, a worker that cannot start). Until it
// is set, messages go to standard error. Call it at start-up, before
// serving: the sink is read without a lock.
void SetErrorSink(ErrorSink sink);

// Hands `message` to the sink, with the caller's place.
void ReportError(std::string_view message,
                 const std::source_location& where = std::source_location::current());

// Formats with fmt and hands the text to the sink, with the caller's place.
template <typename... Args>
void ReportErrorf(text::FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  ReportError(fmt::format(format.format, std::forward<Args>(args)...), format.location);
}

}  // namespace http
