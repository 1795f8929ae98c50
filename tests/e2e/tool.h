// Outside programs for the end-to-end tests: a long-running child and one-shot tool runs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/service.h"

namespace e2e {

// Child runs one outside program with standard input from /dev/null or a
// file and both output streams in files. The destructor stops a child that
// is still running: SIGTERM to its PID, then SIGKILL if it lingers.
class Child {
 public:
  Child() = default;
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts `argv` (argv[0] looked up on PATH). Returns false when it cannot be spawned.
  bool Start(const std::vector<std::string>& argv, const std::string& stdout_path,
             const std::string& stderr_path, const std::string& stdin_path = "/dev/null") {
    std::vector<std::string> args = argv;
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    int rc = posix_spawnp(&pid_, cargs[0], &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = 0;
    return rc == 0;
  }

  // Returns true once the child has ended, and records its status.
  bool Exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    return false;
  }

  // Waits for the end; returns the exit status (128 + signal number when
  // killed), or -1 when `limit` passes first, in which case the child runs on.
  int Wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Exited()) {
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

  // Ends the child if it still runs and returns its exit status; a child
  // that ignores SIGTERM for ten seconds is killed.
  int Stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    if (Wait(std::chrono::seconds(10)) >= 0) return status_;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    status_ = 128 + SIGKILL;
    return status_;
  }

 private:
  pid_t pid_ = 0;
  int status_ = -1;
};

struct ToolResult {
  int status = -1;  // exit status, or -1 when the tool did not end in time
  std::string out;
  std::string err;
};

// Runs a one-shot tool with `input` on its standard input and waits for it
// (at most thirty seconds, then it is killed and the status is -1). Files go
// into `dir`, named after `tag`.
inline ToolResult RunTool(const testing_support::TempDir& dir, const std::string& tag,
                          const std::vector<std::string>& argv, const std::string& input) {
  const std::string in = dir / (tag + ".in"), out = dir / (tag + ".out"),
                    err = dir / (tag + ".err");
  testing_support::WriteFile(in, input);
  ToolResult result;
  Child child;
  if (!child.Start(argv, out, err, in)) {
    result.err = "cannot start " + argv.front();
    return result;
  }
  result.status = child.Wait(std::chrono::seconds(30));
  if (result.status < 0) child.Stop();
  result.out = testing_support::ReadFile(out);
  result.err = testing_support::ReadFile(err);
  return result;
}

// Returns `text` percent-encoded for a URL's query: everything but letters,
// digits and "-_.~".
inline std::string UrlEncode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace e2e
