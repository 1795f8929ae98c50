// Child-process runs with standard output and error captured together, under a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "platform/process/control.h"
#include "utils/error.h"

namespace process {

// ExitState tells how a child that ran has ended.
struct ExitState {
  enum class Kind { kExited, kSignaled };
  Kind kind = Kind::kExited;
  int code = 0;  // exit status for kExited, signal number for kSignaled

  // Returns true for an exit with status 0.
  bool Success() const { return kind == Kind::kExited && code == 0; }
  // Returns "exit status N" or "signal: <description>" (e.g. "signal: Killed").
  std::string Describe() const;

  friend bool operator==(const ExitState&, const ExitState&) = default;
};

// Outcome is what one run leaves behind.
struct Outcome {
  // Everything the child wrote on standard output and standard error, in the
  // order written; on a collection failure, what was read before it.
  std::string output;
  // How the child ended, or the failure to start it or to read its output.
  utils::Result<ExitState> state;
  // Why the child's group got SIGINT, if it did.
  Cut cut = Cut::kNone;
  // Whether the group was killed while the child still ran.
  bool killed = false;
  // Time from the start of the child to its reaping.
  std::chrono::nanoseconds elapsed{0};
  // Whether the child wrote more than RunOptions::max_output; `output` then
  // holds the first max_output bytes.
  bool overflowed = false;
};

// How long a run may go on and how it is ended early.
struct RunOptions {
  // SIGINT goes to the child's group at this time unless it has ended.
  std::chrono::steady_clock::time_point interrupt_at = std::chrono::steady_clock::time_point::max();
  // After SIGINT, from whatever source, the group is killed when the child
  // has not exited within this time.
  std::chrono::milliseconds grace{200};
  // Lets other threads end the run early; may be null.
  Control* control = nullptr;
  // Where the run is listed while in progress; null for Children().
  ChildRegistry* registry = nullptr;
  // At most this many bytes of output are kept; unbounded by default.
  std::size_t max_output = std::numeric_limits<std::size_t>::max();
};

// Runs the program `name` with the arguments `args` (argv[0] is `name`),
// looking it up with LookPath over the current PATH, and waits for it.
//
// The child inherits the environment and working directory; it leads a
// process group of its own; its standard input is /dev/null, its standard
// output and error share one pipe, every other descriptor is closed, its
// signal mask is empty, every signal has its default action, its limit of
// open files is the one SaveStartLimits recorded, and it is killed when the
// thread that started it ends.
//
// Waits for the child's exit, not for the end of its output: once it has
// exited, the output already written is read, whatever is left of its
// group (a grandchild holding the pipe) is killed, and the run returns.
// When `options` say so, the group gets SIGINT and, after the grace
// period, SIGKILL. Blocks the calling thread (never an event loop) until
// the child has been reaped; no child is ever left behind, running or as
// a zombie. Fails to start, with "fork/exec <path>: stopping", once the
// registry's KillAll has been called. Fails with "output exceeds <N>
// bytes" (and `overflowed` set) when the child writes more than
// `options.max_output` bytes: reading stops there and the group is killed
// at once, since it would otherwise block on the full pipe. Thread-safe:
// concurrent runs share nothing but the registry.
Outcome Run(std::string_view name, std::span<const std::string> args,
            const RunOptions& options = {});

// Records the process's current limit of open files as the one every later
// child gets, whatever the process sets for itself afterwards. Call it at
// start, before the limit is raised; without it children get the limit in
// force when they start.
void SaveStartLimits();

}  // namespace process
