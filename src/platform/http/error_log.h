// The HTTP layer's one channel for errors that no caller can take.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace http {

// ErrorSink receives one error message, without a trailing newline.
using ErrorSink = std::function<void(std::string_view message)>;

// Sets where the layer reports what it cannot return (an exception that
// escaped a handler, a failed accept, a worker that cannot start). Until it
// is set, messages go to standard error. Call it at start-up, before
// serving: the sink is read without a lock.
void SetErrorSink(ErrorSink sink);

// Hands `message` to the sink.
void ReportError(std::string_view message);

// Formats with fmt and hands the text to the sink.
template <typename... Args>
void ReportErrorf(fmt::format_string<Args...> format, Args&&... args) {
  ReportError(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace http
