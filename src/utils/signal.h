// HandleSignals: waits for SIGINT or SIGTERM to exit, and for SIGHUP to reload.
#pragma once

#include <functional>
#include <string_view>

#include "utils/error.h"

namespace utils {

// Takes SIGINT, SIGTERM and SIGHUP away from their default action and
// queues them for HandleSignals. Call it before starting the task that waits, so a
// signal arriving while that task starts up is not lost to the default
// action. Calling it again returns the first call's result. Fails with
// "signal handling unavailable: <reason>" when the signals cannot be
// taken; they then keep their default action.
[[nodiscard]] Status NotifySignals();

// Takes the signals away from their default action, then runs `reload`
// for each SIGHUP, in the order they come, until SIGINT or SIGTERM
// arrives; then runs `exit` once with its name ("interrupt" or
// "terminated"), for the caller to log, and returns. Later signals are
// ignored. Returns without running `exit` when StopHandlingSignals is
// called first, or when NotifySignals failed. A null `reload` ignores
// SIGHUP: the default action would end the process, and systemd counts
// that as a clean exit, so it would not restart the service.
void HandleSignals(std::function<void(std::string_view signal)> exit,
                   const std::function<void()>& reload = nullptr);

// Makes a HandleSignals that waits, or the next one to wait, return
// without running its exit function, so that whatever it would call can
// be released. Signals go on being taken from their default action. Does
// nothing before NotifySignals.
void StopHandlingSignals();

}  // namespace utils
