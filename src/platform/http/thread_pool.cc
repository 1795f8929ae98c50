#include "platform/http/thread_pool.h"

#include <thread>
#include <utility>

#include "utils/thread.h"

namespace http {
namespace {

// Outlives the common one-minute scrape interval, so steady scraping keeps
// reusing one worker instead of starting a thread each time.
constexpr std::chrono::seconds kSharedIdleTimeout{90};

}  // namespace

ThreadPool::ThreadPool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

ThreadPool::~ThreadPool() {
  utils::MutexLock lock(mu_);
  stopping_ = true;
  task_ready_.notify_all();
  lock.Wait(worker_exited_, [&]() REQUIRES(mu_) { return workers_ == 0; });
}

ThreadPool& ThreadPool::Shared() {
  static auto* pool = new ThreadPool(kSharedIdleTimeout);
  return *pool;
}

utils::Status ThreadPool::Submit(std::function<void()> task) {
  // Declared before the lock, so a dropped task is destroyed after unlocking.
  std::function<void()> dropped;
  utils::MutexLock lock(mu_);
  tasks_.push_back(std::move(task));
  // Every queued task needs a worker of its own that is not busy: an idle
  // one not yet claimed by an earlier task, or a new one.
  if (idle_ >= tasks_.size()) {
    task_ready_.notify_one();
    return utils::Ok();
  }
  auto worker = utils::StartThread([this] { work(); });
  if (!worker) {
    dropped = std::move(tasks_.back());
    tasks_.pop_back();
    return utils::Unexpected(worker.error());
  }
  worker->detach();
  ++workers_;
  return utils::Ok();
}

std::size_t ThreadPool::Workers() {
  utils::MutexLock lock(mu_);
  return workers_;
}

std::size_t ThreadPool::IdleWorkers() {
  utils::MutexLock lock(mu_);
  return idle_;
}

void ThreadPool::work() {
  utils::MutexLock lock(mu_);
  for (;;) {
    if (tasks_.empty() && !stopping_) {
      ++idle_;
      lock.WaitFor(task_ready_, idle_timeout_,
                   [&]() REQUIRES(mu_) { return !tasks_.empty() || stopping_; });
      --idle_;
    }
    if (tasks_.empty()) break;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.Unlock();
    task();
    // The task's captures go before the lock is taken again, so whatever
    // they release never runs under it.
    task = nullptr;
    lock.Lock();
  }
  --workers_;
  worker_exited_.notify_all();
}

}  // namespace http
