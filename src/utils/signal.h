// HandleSignals: waits for SIGINT or SIGTERM and runs an exit function once.
#pragma once

#include <functional>
#include <string_view>

#include "utils/error.h"

namespace utils {

// Takes SIGINT and SIGTERM away from their default action and queues them
// for HandleSignals. Call it before starting the task that waits, so a
// signal arriving while that task starts up is not lost to the default
// action. Calling it again returns the first call's result. Fails with
// "signal handling unavailable: <reason>" when the signals cannot be
// taken; they then keep their default action.
[[nodiscard]] Status NotifySignals();

// Takes SIGINT and SIGTERM away from their default action, blocks until
// the first of them arrives and runs `exit` once with its name
// ("interrupt" or "terminated"), for the caller to log. Later signals are
// ignored. Returns without running `exit` when StopHandlingSignals is
// called first, or when NotifySignals failed.
void HandleSignals(std::function<void(std::string_view signal)> exit);

// Makes a HandleSignals that waits, or the next one to wait, return
// without running its exit function, so that whatever it would call can
// be released. Signals go on being taken from their default action. Does
// nothing before NotifySignals.
void StopHandlingSignals();

}  // namespace utils
