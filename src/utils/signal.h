// HandleSignals: waits for SIGINT or SIGTERM and runs an exit function once.
#pragma once

#include <functional>

namespace utils {

// Takes SIGINT and SIGTERM away from their default action and queues them
// for HandleSignals. Call it before starting the task that waits, so a
// signal arriving while that task starts up is not lost to the default
// action. Calling it again does nothing.
void NotifySignals();

// Takes SIGINT and SIGTERM away from their default action, blocks until
// the first of them arrives, logs "service received signal: <name>" and
// runs `exit` once. Later signals are ignored. Returns without running
// `exit` when StopHandlingSignals is called first.
void HandleSignals(std::function<void()> exit);

// Makes a HandleSignals that waits, or the next one to wait, return
// without running its exit function, so that whatever it would call can
// be released. Signals go on being taken from their default action. Does
// nothing before NotifySignals.
void StopHandlingSignals();

}  // namespace utils
