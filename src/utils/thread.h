// StartThread: starting a thread with its failure as a value, not an exception.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

#include "utils/error.h"

namespace utils {

// Returns the error for a thread that could not start: the system's reason
// in lower case ("resource temporarily unavailable"), for the caller to
// prefix with what it was starting.
Error ThreadStartError(const std::system_error& error);

// Returns a thread running `function`. Fails, when the system cannot start
// one (a process limit reached, no memory for its stack), with the error of
// ThreadStartError; `function` is then destroyed unrun.
template <typename Function>
[[nodiscard]] Result<std::thread> StartThread(Function&& function) {
  try {
    return std::thread(std::forward<Function>(function));
  } catch (const std::system_error& error) {
    return Unexpected(ThreadStartError(error));
  }
}

}  // namespace utils
