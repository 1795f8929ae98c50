#include "platform/process/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/process/look_path.h"
#include "platform/text/error_reason.h"
#include "utils/mutex.h"

extern char** environ;

namespace process {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
// Without a pidfd the runner looks for the child's exit this often.
constexpr int kExitPollMillis = 10;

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
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// The limit of open files recorded at start, for the children.
utils::Mutex limits_mu;
std::optional<rlimit> start_open_files GUARDED_BY(limits_mu);

// Returns the limit of open files a child gets: the recorded one, within
// the current hard limit (raising a hard limit again would fail).
std::optional<rlimit> childOpenFiles() {
  std::optional<rlimit> saved;
  {
    utils::MutexLock lock(limits_mu);
    saved = start_open_files;
  }
  rlimit current{};
  if (!saved || ::getrlimit(RLIMIT_NOFILE, &current) != 0) return std::nullopt;
  rlimit limit{};
  limit.rlim_max = std::min(saved->rlim_max, current.rlim_max);
  limit.rlim_cur = std::min(saved->rlim_cur, limit.rlim_max);
  return limit;
}

// What the child needs, prepared before it starts so that the child makes
// nothing but system calls.
struct ChildSetup {
  const char* path;
  char** argv;
  char** envp;
  int null_fd;
  int out_fd;
  int error_fd;  // close-on-exec; carries errno when the exec fails
  pid_t parent;
  bool set_open_files;
  rlimit open_files;
};

// Makes the child its own process group, ties it to the parent's life, and
// sets its limit and standard descriptors. Returns 0, or the errno of the
// step that failed. Ends the child when the parent died before the tie.
int prepareChild(const ChildSetup& setup) {
  if (::setpgid(0, 0) != 0 ||
      // A crashed or killed service must not leave its probe running.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
    return errno;
  }
  if (::getppid() != setup.parent) ::_exit(127);  // the parent died before the tie
  if ((setup.set_open_files && ::setrlimit(RLIMIT_NOFILE, &setup.open_files) != 0) ||
      ::dup2(setup.null_fd, 0) < 0 || ::dup2(setup.out_fd, 1) < 0 || ::dup2(setup.out_fd, 2) < 0) {
    return errno;
  }
  return 0;
}

// Runs in the child between vfork and exec. Only system calls: the child
// shares the parent's memory, and another thread of the parent may hold any
// lock. Dispositions, limits and descriptors are the child's own copies.
[[noreturn]] void childMain(const ChildSetup& setup) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  // Handlers would run the parent's code here; ignored signals would stay
  // ignored in the program. SIGKILL, SIGSTOP and glibc's own fail harmlessly.
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);

  int error = prepareChild(setup);
  if (error == 0) {
    // Closes everything else: not every library in the process opens its
    // descriptors close-on-exec, and a leaked listening socket would
    // outlive the service in a stray child. The error pipe closes on exec.
    if (setup.error_fd > 3) ::close_range(3, static_cast<unsigned>(setup.error_fd) - 1, 0);
    ::close_range(static_cast<unsigned>(setup.error_fd) + 1, ~0U, 0);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    ::execve(setup.path, setup.argv, setup.envp);
    error = errno;
  }
  [[maybe_unused]] auto n = ::write(setup.error_fd, &error, sizeof error);
  ::_exit(127);
}

// Starts the child with vfork: it borrows this thread's memory and stack
// until its exec, so nothing is copied and the service's pages are not made
// copy-on-write (a fork made every scrape of a large service pay for that).
// posix_spawn works the same way but cannot set the child's limits. The
// caller blocks every signal first: a handler of the service must not run
// in the child. Kept apart so that no local of the caller lives across the
// vfork.
[[gnu::noinline]] pid_t startChild(const ChildSetup& setup) {
  const pid_t pid = ::vfork();
  if (pid == 0) childMain(setup);
  return pid;
}

// Waits for `pid`, retrying when a signal interrupts the wait.
int reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Reports whether the child `pid` has exited, without reaping it.
bool exited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid != 0;
}

// Returns the milliseconds from `now` until `then`, rounded up, for poll.
int millisUntil(Clock::time_point now, Clock::time_point then) {
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(then - now).count();
  return static_cast<int>(std::clamp<std::int64_t>(wait, 0, INT_MAX));
}

}  // namespace

// Runner carries one run from the start of the child to its reaping.
class Runner {
 public:
  Runner(Control& control, ChildRegistry& registry) : control_(control), registry_(registry) {}

  Outcome Run(std::string_view name, std::span<const std::string> args, const RunOptions& options);

 private:
  // Reads what the pipe holds now; ends at end-of-file, an error, once
  // more than `max_output` bytes have come, or when nothing more is
  // buffered.
  void readAvailable(Outcome& outcome, std::size_t max_output);
  // Waits until the child has exited, interrupting and killing it as the
  // options and the control say.
  void waitForExit(pid_t pid, int pidfd, int wake_fd, const RunOptions& options, Outcome& outcome);

  Control& control_;
  ChildRegistry& registry_;
  int out_fd_ = -1;
  std::size_t used_ = 0;
  int read_error_ = 0;
  bool overflowed_ = false;
};

void Runner::readAvailable(Outcome& outcome, std::size_t max_output) {
  while (out_fd_ >= 0) {
    if (outcome.output.size() - used_ < kReadChunk) outcome.output.resize(used_ + kReadChunk);
    ssize_t n = ::read(out_fd_, outcome.output.data() + used_, kReadChunk);
    if (n > 0) {
      used_ += static_cast<std::size_t>(n);
      if (used_ > max_output) {
        used_ = max_output;
        overflowed_ = true;
        // Nothing more is read, so a child still writing would block on
        // the full pipe until its deadline.
        control_.Kill();
        out_fd_ = -1;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n < 0) {
      read_error_ = errno;
      // A child that can no longer write would wait for ever.
      control_.Kill();
    }
    out_fd_ = -1;  // the descriptor itself is closed by the caller
  }
}

void Runner::waitForExit(pid_t pid, int pidfd, int wake_fd, const RunOptions& options,
                         Outcome& outcome) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    Cut cut;
    Clock::time_point interrupted_at;
    Clock::time_point kill_by;
    bool kill_requested;
    {
      utils::MutexLock lock(control_.mu_);
      cut = control_.cut_;
      interrupted_at = control_.interrupted_at_;
      kill_by = control_.kill_by_;
      kill_requested = control_.kill_requested_;
    }
    int timeout = -1;
    if (cut == Cut::kNone && options.interrupt_at != Clock::time_point::max()) {
      if (now >= options.interrupt_at) {
        control_.interrupt(Cut::kDeadline);
        continue;
      }
      timeout = millisUntil(now, options.interrupt_at);
    } else if (cut != Cut::kNone && !kill_requested) {
      const Clock::time_point kill_at = std::min(interrupted_at + options.grace, kill_by);
      if (now >= kill_at) {
        control_.Kill();
        continue;
      }
      timeout = millisUntil(now, kill_at);
    }
    if (pidfd < 0 && (timeout < 0 || timeout > kExitPollMillis)) timeout = kExitPollMillis;

    std::array<pollfd, 3> fds{{{pidfd, POLLIN, 0}, {wake_fd, POLLIN, 0}, {out_fd_, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      // Only a lack of memory gets here; waiting a moment beats spinning.
      ::usleep(1000);
    }
    if (fds[2].revents != 0) readAvailable(outcome, options.max_output);
    if (fds[1].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(wake_fd, &count, sizeof count);
    }
    if (pidfd >= 0 ? fds[0].revents != 0 : exited(pid)) return;
  }
}

// One function on purpose: the steps around the start of the child open,
// hand over and close the same descriptors in one order, and split apart
// each piece would need them all passed in.
// NOLINTNEXTLINE(readability-function-size)
Outcome Runner::Run(std::string_view name, std::span<const std::string> args,
                    const RunOptions& options) {
  Outcome outcome;
  auto path = LookPath(name);
  if (!path) {
    outcome.state = utils::Unexpected(path.error());
    return outcome;
  }

  std::array<int, 2> out{};
  std::array<int, 2> report{};
  if (::pipe2(out.data(), O_CLOEXEC) != 0) {
    outcome.state = utils::MakeError("pipe: {}", text::ErrorReason(errno));
    return outcome;
  }
  Fd read_end(aboveStandard(out[0]));
  Fd write_end(aboveStandard(out[1]));
  if (::pipe2(report.data(), O_CLOEXEC) != 0) {
    outcome.state = utils::MakeError("pipe: {}", text::ErrorReason(errno));
    return outcome;
  }
  Fd report_read(aboveStandard(report[0]));
  Fd report_write(aboveStandard(report[1]));
  Fd null_fd(aboveStandard(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
  Fd wake(aboveStandard(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)));
  if (read_end.get() < 0 || write_end.get() < 0 || report_read.get() < 0 ||
      report_write.get() < 0 || null_fd.get() < 0 || wake.get() < 0) {
    outcome.state = utils::MakeError("fork/exec {}: {}", *path, text::ErrorReason(errno));
    return outcome;
  }

  std::string argv0(name);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(argv0.data());
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  ChildSetup setup{path->c_str(), argv.data(),     environ,
                   null_fd.get(), write_end.get(), report_write.get(),
                   ::getpid(),    false,           {}};
  if (auto limit = childOpenFiles()) {
    setup.set_open_files = true;
    setup.open_files = *limit;
  }

  if (!registry_.add(&control_)) {
    outcome.state = utils::MakeError("fork/exec {}: stopping", *path);
    return outcome;
  }
  // Listed until reaped, so that a stop waits for this child too.
  struct Listed {
    ChildRegistry& registry;
    Control& control;
    ~Listed() { registry.remove(&control); }
  } listed{registry_, control_};

  // No signal handler of the service may run in the child before it has
  // reset them all.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = startChild(setup);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    outcome.state = utils::MakeError("fork/exec {}: {}", *path, text::ErrorReason(fork_error));
    return outcome;
  }
  const Clock::time_point start = Clock::now();
  // Drops the parent's ends so that only the child holds them.
  write_end.Reset();
  report_write.Reset();
  null_fd.Reset();

  int child_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  report_read.Reset();
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    (void)reap(pid, status);
    outcome.state = utils::MakeError("fork/exec {}: {}", *path, text::ErrorReason(child_error));
    return outcome;
  }

  // Through syscall: glibc 2.36's <sys/pidfd.h> declares pidfd_open
  // without C linkage, so C++ cannot link against it.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
  out_fd_ = read_end.get();
  control_.attach(pid, wake.get(), argv0);
  waitForExit(pid, pidfd.get(), wake.get(), options, outcome);
  {
    // The child has exited, so all it wrote is in the pipe. Whatever is
    // left of its group is killed, so no grandchild can hold the pipe
    // open; the unreaped child keeps the group's ID from being reused.
    utils::MutexLock lock(control_.mu_);
    ::killpg(pid, SIGKILL);
  }
  readAvailable(outcome, options.max_output);
  outcome.output.resize(used_);
  control_.detach();

  int status = 0;
  int wait_error = reap(pid, status);
  outcome.elapsed = Clock::now() - start;
  {
    utils::MutexLock lock(control_.mu_);
    outcome.cut = control_.cut_;
    outcome.killed = control_.killed_;
  }
  outcome.overflowed = overflowed_;
  if (overflowed_) {
    outcome.state = utils::MakeError("output exceeds {} bytes", options.max_output);
  } else if (read_error_ != 0) {
    outcome.state = utils::MakeError("read output: {}", text::ErrorReason(read_error_));
  } else if (wait_error != 0) {
    outcome.state = utils::MakeError("wait: {}", text::ErrorReason(wait_error));
  } else if (WIFSIGNALED(status)) {
    outcome.state = ExitState{ExitState::Kind::kSignaled, WTERMSIG(status)};
  } else {
    outcome.state = ExitState{ExitState::Kind::kExited, WEXITSTATUS(status)};
  }
  return outcome;
}

std::string ExitState::Describe() const {
  if (kind == Kind::kExited) return fmt::format("exit status {}", code);
  // Uses sigdescr_np rather than strsignal, which may write a shared buffer.
  const char* description = ::sigdescr_np(code);
  if (description == nullptr) return fmt::format("signal: signal {}", code);
  return fmt::format("signal: {}", description);
}

Outcome Run(std::string_view name, std::span<const std::string> args, const RunOptions& options) {
  Control own;
  Control& control = options.control != nullptr ? *options.control : own;
  ChildRegistry& registry = options.registry != nullptr ? *options.registry : Children();
  return Runner(control, registry).Run(name, args, options);
}

void SaveStartLimits() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  utils::MutexLock lock(limits_mu);
  start_open_files = limit;
}

}  // namespace process
