#include "support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace support {

bool Child::Start(const std::vector<std::string>& argv, const std::string& stdout_path,
                  const std::string& stderr_path, const std::string& stdin_path,
                  const std::optional<std::vector<std::string>>& environment) {
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  std::vector<std::string> env = environment.value_or(std::vector<std::string>{});
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  int rc = posix_spawnp(&pid_, cargs[0], &actions, nullptr, cargs.data(),
                        environment ? cenv.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) pid_ = 0;
  status_ = -1;
  return rc == 0;
}

void Child::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

bool Child::Exited() {
  if (pid_ <= 0) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = 0;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  return false;
}

int Child::Wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Exited()) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

int Child::Stop() {
  if (pid_ <= 0) return status_;
  ::kill(pid_, SIGTERM);
  if (Wait(std::chrono::seconds(10)) >= 0) return status_;
  Kill();
  return status_;
}

void Child::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = 0;
  status_ = 128 + SIGKILL;
}

std::vector<std::string> EnvironmentWith(const std::string& path_prefix,
                                         const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("PATH=", 0) == 0 && !path_prefix.empty()) {
      entry = "PATH=" + path_prefix + ":" + entry.substr(5);
    }
    env.push_back(std::move(entry));
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace support
