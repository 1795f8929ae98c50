// A small tmpfs in a mount namespace of a child's own, for tests of a full disk.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace logger_test {

// Runs `body` in a child process with a mount namespace of its own, in
// which a tmpfs of `size` covers `dir`, so the machine's mounts never
// change. Returns the body's failure ("" when it passed), or nothing when
// the namespace or the mount cannot be made here.
inline std::optional<std::string> RunOnSmallTmpfs(const std::string& dir, const std::string& size,
                                                  std::string (*body)(const std::string& dir)) {
  int result[2];
  if (::pipe(result) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(result[0]);
    const std::string options = "size=" + size;
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      ::_exit(77);
    }
    const std::string failure = body(dir);
    [[maybe_unused]] auto n = ::write(result[1], failure.data(), failure.size());
    ::_exit(0);
  }
  ::close(result[1]);
  std::string failure;
  char buffer[4096];
  for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;) {
    failure.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(result[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return "fork or wait failed";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended badly";
  return failure;
}

}  // namespace logger_test
