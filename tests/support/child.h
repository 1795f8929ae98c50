// A child process with its standard streams in files, ended and reaped by its owner.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace support {

// Child runs one outside program with standard input from a file
// (/dev/null unless given) and both output streams in files. The destructor
// stops a child that still runs (see Stop). Not thread-safe.
class Child {
 public:
  Child() = default;
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts `argv` (argv[0] looked up on PATH unless it holds a slash) with
  // `environment` ("NAME=value" entries), or this process's environment when
  // none is given. Returns false when it cannot be spawned.
  bool Start(const std::vector<std::string>& argv, const std::string& stdout_path,
             const std::string& stderr_path, const std::string& stdin_path = "/dev/null",
             const std::optional<std::vector<std::string>>& environment = std::nullopt);

  // Sends `signal` to the child; does nothing once it has been reaped, as a
  // signal to PID 0 would hit the test's own process group.
  void Signal(int signal);

  // Returns true once the child has ended, and records its status.
  bool Exited();

  // Waits for the end; returns the exit status (128 + signal number when
  // killed), or -1 when `limit` passes first, in which case the child runs on.
  int Wait(std::chrono::milliseconds limit);

  // Ends the child if it still runs and returns its exit status: SIGTERM,
  // then SIGKILL when it lingers for ten seconds.
  int Stop();

  // Kills the child at once if it still runs, and reaps it.
  void Kill();

  // Returns the child's process ID; 0 before a start.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  int status_ = -1;
};

// Returns this process's environment with `path_prefix` put before the
// directories of PATH (when not empty) and `extra` ("NAME=value") appended.
std::vector<std::string> EnvironmentWith(const std::string& path_prefix,
                                         const std::vector<std::string>& extra = {});

}  // namespace support
