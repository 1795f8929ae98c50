// The echolark binary run on a free loopback port, with its output and log in a temporary
// directory.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/child.h"
#include "support/temp_dir.h"

namespace support {

// Service runs the built echolark binary with its standard output and error
// in files of `dir`, which must outlive it. The destructor kills a service
// that still runs. Not thread-safe.
class Service {
 public:
  explicit Service(const TempDir& dir) : dir_(dir) {}
  ~Service() { child_.Kill(); }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Writes a configuration listening on a free loopback port, with the log
  // file inside the temporary directory; `extra` is appended as is. Returns
  // its path.
  std::string WriteConfig(const std::string& targets_yaml = "[127.0.0.1]",
                          const std::string& extra = "");

  // Starts the binary with `args`; `path_prefix` goes before PATH.
  bool Start(const std::vector<std::string>& args, const std::string& path_prefix = "");

  // Adds "NAME=value" to the environment of the next Start.
  void AddEnv(const std::string& entry) { extra_env_.push_back(entry); }

  // Starts the binary through `launcher` (a program and its arguments, such
  // as prlimit or nsenter, that executes the rest of its command line in
  // its own place), so that the process signalled is still the service.
  void SetLauncher(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }

  // Waits until the port accepts connections; false when the process ended
  // or `limit` passed first.
  bool WaitListening(std::chrono::seconds limit = std::chrono::seconds(20));

  // Signals the service; does nothing once it has been reaped.
  void Signal(int signal) { child_.Signal(signal); }
  // Returns true once the process has ended (and records its status).
  bool Exited() { return child_.Exited(); }
  // Waits for the end; returns the exit status, or -1 on time-out.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(20)) { return child_.Wait(limit); }

  int port() const { return port_; }
  pid_t pid() const { return child_.pid(); }
  void set_port(int port) { port_ = port; }
  std::string stdout_path() const { return dir_ / "stdout"; }
  std::string stderr_path() const { return dir_ / "stderr"; }
  std::string Stdout() const;
  std::string Stderr() const;
  std::string Log() const;

 private:
  const TempDir& dir_;
  Child child_;
  int port_ = 0;
  std::vector<std::string> extra_env_;
  std::vector<std::string> launcher_;
};

}  // namespace support
