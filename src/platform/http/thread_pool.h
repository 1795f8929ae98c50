// ThreadPool: a cached pool of worker threads for calls that may block for long.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>

#include "utils/error.h"
#include "utils/mutex.h"

namespace http {

// ThreadPool runs each submitted task at once: on an idle worker when there
// is one, otherwise on a worker started for it. There is no upper bound, so
// a task that blocks for long never delays another. A worker that stays idle
// for the idle timeout exits. Reusing threads spares a thread start per task
// and keeps glibc from giving each fresh thread a malloc arena of its own,
// which made resident memory swing from one task to the next.
//
// Thread safety: every member may be called from any thread.
class ThreadPool {
 public:
  explicit ThreadPool(std::chrono::milliseconds idle_timeout);
  // Waits for every running task to finish and every worker to exit.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Returns the process-wide pool of the blocking handlers. Never destroyed,
  // since its workers may outlive main.
  static ThreadPool& Shared();

  // Runs `task` on a worker of its own. Fails with the system's reason,
  // dropping `task` unrun, when no worker is idle and no thread can be
  // started.
  [[nodiscard]] utils::Status Submit(std::function<void()> task);

  // Returns the number of live workers, idle or busy.
  std::size_t Workers();
  // Returns the number of workers waiting for a task.
  std::size_t IdleWorkers();

 private:
  void work() EXCLUDES(mu_);

  const std::chrono::milliseconds idle_timeout_;
  utils::Mutex mu_;
  std::condition_variable task_ready_;
  std::condition_variable worker_exited_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mu_);
  std::size_t workers_ GUARDED_BY(mu_) = 0;
  std::size_t idle_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
};

}  // namespace http
