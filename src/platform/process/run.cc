#include "platform/process/run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/process/look_path.h"

extern char** environ;

namespace process {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Owns one descriptor and closes it when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Moves `fd` above the standard descriptors, so the child's set-up of 0, 1
// and 2 cannot overwrite a pipe end when the parent runs with one of them
// closed. Returns the new descriptor (close-on-exec) or -1.
int aboveStandard(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// Waits for `pid`, retrying when a signal interrupts the wait.
int reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Holds the spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ok = false;
  bool attr_ok = false;
  ~SpawnSetup() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
};

// Fills `setup` for a child whose stdin is /dev/null and whose stdout and
// stderr are `write_fd`. Returns 0 or an errno value.
int prepare(SpawnSetup& setup, int write_fd) {
  if (int err = posix_spawn_file_actions_init(&setup.actions); err != 0) return err;
  setup.actions_ok = true;
  if (int err = posix_spawnattr_init(&setup.attr); err != 0) return err;
  setup.attr_ok = true;

  posix_spawn_file_actions_t* actions = &setup.actions;
  if (int err = posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0); err != 0)
    return err;
  if (int err = posix_spawn_file_actions_adddup2(actions, write_fd, 1); err != 0) return err;
  if (int err = posix_spawn_file_actions_adddup2(actions, write_fd, 2); err != 0) return err;
  // Closes everything else in the child: not every library in the process
  // opens its descriptors close-on-exec, and a leaked listening socket would
  // outlive the service in a stray child.
  if (int err = posix_spawn_file_actions_addclosefrom_np(actions, 3); err != 0) return err;

  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGCHLD,
                  SIGALRM}) {
    sigaddset(&defaults, sig);
  }
  if (int err = posix_spawnattr_setsigmask(&setup.attr, &empty); err != 0) return err;
  if (int err = posix_spawnattr_setsigdefault(&setup.attr, &defaults); err != 0) return err;
  if (int err = posix_spawnattr_setflags(&setup.attr,
                                         POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
      err != 0)
    return err;
  return 0;
}

}  // namespace

std::string ExitState::Describe() const {
  if (kind == Kind::kExited) return fmt::format("exit status {}", code);
  // Uses sigdescr_np rather than strsignal, which may write a shared buffer.
  const char* description = ::sigdescr_np(code);
  if (description == nullptr) return fmt::format("signal: signal {}", code);
  return fmt::format("signal: {}", description);
}

Outcome Run(std::string_view name, std::span<const std::string> args) {
  Outcome outcome;
  auto path = LookPath(name);
  if (!path) {
    outcome.state = utils::Unexpected(path.error());
    return outcome;
  }

  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
    outcome.state = utils::MakeError("pipe: {}", std::strerror(errno));
    return outcome;
  }
  Fd read_end(aboveStandard(fds[0]));
  Fd write_end(aboveStandard(fds[1]));
  if (read_end.get() < 0 || write_end.get() < 0) {
    outcome.state = utils::MakeError("pipe: {}", std::strerror(errno));
    return outcome;
  }

  SpawnSetup setup;
  if (int err = prepare(setup, write_end.get()); err != 0) {
    outcome.state = utils::MakeError("fork/exec {}: {}", *path, std::strerror(err));
    return outcome;
  }

  std::string argv0(name);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(argv0.data());
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (int err = ::posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, argv.data(),
                              environ);
      err != 0) {
    outcome.state = utils::MakeError("fork/exec {}: {}", *path, std::strerror(err));
    return outcome;
  }
  // Drops the parent's write end so the read sees end-of-file once the
  // child and anything it started have closed theirs.
  write_end.Reset();

  int read_error = 0;
  std::size_t used = 0;
  while (true) {
    if (outcome.output.size() - used < kReadChunk) outcome.output.resize(used + kReadChunk);
    ssize_t n = ::read(read_end.get(), outcome.output.data() + used, kReadChunk);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    read_error = errno;
    break;
  }
  outcome.output.resize(used);
  read_end.Reset();

  int status = 0;
  int wait_error = reap(pid, status);
  if (read_error != 0) {
    outcome.state = utils::MakeError("read output: {}", std::strerror(read_error));
  } else if (wait_error != 0) {
    outcome.state = utils::MakeError("wait: {}", std::strerror(wait_error));
  } else if (WIFSIGNALED(status)) {
    outcome.state = ExitState{ExitState::Kind::kSignaled, WTERMSIG(status)};
  } else {
    outcome.state = ExitState{ExitState::Kind::kExited, WEXITSTATUS(status)};
  }
  return outcome;
}

}  // namespace process
