#include "platform/process/control.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace process {
namespace {

// Reports whether the child `pid` has not yet exited, without reaping it.
bool running(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

}  // namespace

void Control::attach(pid_t pid, int wake_fd, std::string name) {
  utils::MutexLock lock(mu_);
  pid_ = pid;
  wake_fd_ = wake_fd;
  name_ = std::move(name);
  if (cut_ != Cut::kNone) ::killpg(pid_, SIGINT);
  if (kill_requested_) {
    ::killpg(pid_, SIGKILL);
    killed_ = true;
  }
}

void Control::detach() {
  utils::MutexLock lock(mu_);
  pid_ = 0;
  wake_fd_ = -1;
}

void Control::interrupt(Cut reason, Clock::time_point kill_by) {
  utils::MutexLock lock(mu_);
  kill_by_ = std::min(kill_by_, kill_by);
  if (cut_ == Cut::kNone) {
    cut_ = reason;
    interrupted_at_ = Clock::now();
    if (pid_ > 0) ::killpg(pid_, SIGINT);
  }
  wake();
}

void Control::Kill() {
  utils::MutexLock lock(mu_);
  kill_requested_ = true;
  if (pid_ > 0 && !killed_) {
    killed_ = running(pid_);
    ::killpg(pid_, SIGKILL);
  }
  wake();
}

void Control::wake() {
  if (wake_fd_ < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

std::size_t ChildRegistry::InterruptAll(std::chrono::steady_clock::time_point kill_by) {
  utils::MutexLock lock(mu_);
  for (Control* control : runs_) control->Interrupt(kill_by);
  return runs_.size();
}

std::vector<ChildRegistry::Killed> ChildRegistry::KillAll() {
  std::vector<Killed> killed;
  utils::MutexLock lock(mu_);
  closed_ = true;
  for (Control* control : runs_) {
    utils::MutexLock run_lock(control->mu_);
    control->kill_requested_ = true;
    // A child that has ended but is not yet reaped needs no killing; its
    // runner is about to reap it.
    if (control->pid_ > 0 && !control->killed_ && running(control->pid_)) {
      ::killpg(control->pid_, SIGKILL);
      control->killed_ = true;
      killed.push_back({control->pid_, control->name_});
    }
    control->wake();
  }
  return killed;
}

bool ChildRegistry::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  utils::MutexLock lock(mu_);
  return lock.WaitUntil(idle_, deadline, [&]() REQUIRES(mu_) { return runs_.empty(); });
}

std::size_t ChildRegistry::Size() const {
  utils::MutexLock lock(mu_);
  return runs_.size();
}

bool ChildRegistry::add(Control* control) {
  utils::MutexLock lock(mu_);
  if (closed_) return false;
  runs_.insert(control);
  return true;
}

void ChildRegistry::remove(Control* control) {
  utils::MutexLock lock(mu_);
  runs_.erase(control);
  if (runs_.empty()) idle_.notify_all();
}

ChildRegistry& Children() {
  static auto* registry = new ChildRegistry();
  return *registry;
}

}  // namespace process
