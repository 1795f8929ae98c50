// A limit on the threads and processes of one child, counted for that child alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace support {

// Returns a command that runs the program given after it with at most
// `tasks` threads and processes at once (the main thread counts), for
// Service::SetLauncher or Child::Start. The kernel counts that limit per
// user and never holds root to it, so the program runs as a user id that no
// other process has, derived from this process's id; `dir` and everything
// in it are handed to that user first, so write the program's files there
// before the call. Returns nothing, with the reason in `why`, when no limit
// of the child's own can be set here: not root, no prlimit or setpriv, or a
// trial child under the limit still starts a process.
std::optional<std::vector<std::string>> TaskLimit(int tasks, const TempDir& dir, std::string& why);

// Holds this process, from now on, to at most `tasks` threads and processes
// of its own, counted as TaskLimit counts them; for a death test's child,
// as it cannot be undone. Returns false when the limit cannot be set (not
// root); the process is then unchanged or, after a partial failure, fit
// only to exit.
[[nodiscard]] bool LimitOwnTasks(int tasks);

}  // namespace support
