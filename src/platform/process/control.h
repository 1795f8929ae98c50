// Control and ChildRegistry: ending running children early from other threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "utils/mutex.h"

namespace process {

// Cut tells why the runner sent SIGINT to a child's process group.
enum class Cut {
  kNone,       // the child ended by itself
  kDeadline,   // its interrupt time came
  kRequested,  // Control::Interrupt, for instance from a stop or a client gone
};

// Control lets other threads end one run of Run early. Every signal goes to
// the child's whole process group, and only while the child is not yet
// reaped, so a reused process ID is never hit. A request made before the
// child starts takes effect as soon as it has started. One Control serves
// one run.
//
// Thread safety: Interrupt and Kill may be called from any thread at any
// time, also before and after the run.
class Control {
 public:
  Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Sends SIGINT to the group; the runner kills the group when the child
  // has not exited within its grace period, or at `kill_by` when that comes
  // first. A later call sends nothing more but may bring the kill forward.
  void Interrupt(std::chrono::steady_clock::time_point kill_by =
                     std::chrono::steady_clock::time_point::max()) {
    interrupt(Cut::kRequested, kill_by);
  }
  // Sends SIGKILL to the group.
  void Kill();

 private:
  friend class Runner;
  friend class ChildRegistry;

  using Clock = std::chrono::steady_clock;

  // Records the started child (the leader of its own group) and the
  // descriptor that wakes the runner, and sends what was asked for so far.
  void attach(pid_t pid, int wake_fd, std::string name);
  // Forgets the child before it is reaped; no signal reaches it afterwards.
  void detach();
  void interrupt(Cut reason, Clock::time_point kill_by = Clock::time_point::max());
  void wake() REQUIRES(mu_);

  mutable utils::Mutex mu_;
  pid_t pid_ GUARDED_BY(mu_) = 0;  // the group's ID while the child is started and unreaped
  int wake_fd_ GUARDED_BY(mu_) = -1;
  std::string name_ GUARDED_BY(mu_);
  Cut cut_ GUARDED_BY(mu_) = Cut::kNone;
  Clock::time_point interrupted_at_ GUARDED_BY(mu_){};
  Clock::time_point kill_by_ GUARDED_BY(mu_) = Clock::time_point::max();
  bool kill_requested_ GUARDED_BY(mu_) = false;
  // SIGKILL reached the group while the child was attached.
  bool killed_ GUARDED_BY(mu_) = false;
};

// ChildRegistry holds the runs in progress, so that a stop can interrupt
// and kill them all and wait until each has been reaped.
//
// Thread safety: every member may be called from any thread.
class ChildRegistry {
 public:
  // One child killed by KillAll.
  struct Killed {
    pid_t pid;
    std::string name;
  };

  // Interrupts every run in progress (Control::Interrupt), each to be
  // killed by `kill_by` at the latest. Returns how many.
  std::size_t InterruptAll(
      std::chrono::steady_clock::time_point kill_by = std::chrono::steady_clock::time_point::max());
  // Kills the group of every run whose child is still running, and refuses
  // every later run. Returns the children it killed.
  std::vector<Killed> KillAll();
  // Waits until no run is in progress or `deadline` has passed; returns
  // whether none is left.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);
  // Returns the number of runs in progress.
  std::size_t Size() const;

 private:
  friend class Runner;

  // Adds a run; fails once KillAll has been called.
  bool add(Control* control);
  void remove(Control* control);

  mutable utils::Mutex mu_;
  std::condition_variable idle_;
  std::unordered_set<Control*> runs_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

// Returns the process-wide registry that Run uses unless told otherwise.
// Never destroyed, since runs may outlive main.
ChildRegistry& Children();

}  // namespace process
