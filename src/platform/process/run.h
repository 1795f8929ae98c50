// Synchronous child-process runs with standard output and error captured together.
#pragma once

#include <span>
#include <string>
#include <string_view>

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
};

// Runs the program `name` with the arguments `args` (argv[0] is `name`),
// looking it up with LookPath over the current PATH, and waits for it.
// The child inherits the environment and working directory; its standard
// input is /dev/null, its standard output and error share one pipe, every
// other descriptor is closed, its signal mask is empty and common signals
// are reset to their default action. Blocks the calling thread until the
// child's output has ended and the child has been reaped; a child is never
// left behind as a zombie. Thread-safe: concurrent runs share nothing.
Outcome Run(std::string_view name, std::span<const std::string> args);

}  // namespace process
