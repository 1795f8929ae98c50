#include "platform/http/thread_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace http {
namespace {

using namespace std::chrono_literals;

// Waits up to a few seconds for `done` to hold; polls, since the pool offers
// nothing to wait on for a worker going idle or exiting.
template <typename Predicate>
bool eventually(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ThreadPool, RunsEveryBlockedTaskAtOnce) {
  // Each task waits until all have started, so one queued behind another
  // would never finish.
  constexpr int kTasks = 16;
  ThreadPool pool(10s);
  std::mutex mu;
  std::condition_variable all_started;
  int started = 0;
  std::vector<std::future<void>> done;
  for (int i = 0; i < kTasks; ++i) {
    auto finished = std::make_shared<std::promise<void>>();
    done.push_back(finished->get_future());
    ASSERT_TRUE(pool.Submit([&, finished] {
      std::unique_lock lock(mu);
      ++started;
      all_started.notify_all();
      all_started.wait_for(lock, 10s, [&] { return started == kTasks; });
      finished->set_value();
    }));
  }
  for (auto& future : done) ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(started, kTasks);
  EXPECT_EQ(pool.Workers(), static_cast<std::size_t>(kTasks));
}

TEST(ThreadPool, ReusesIdleWorkersAndLetsThemExpire) {
  ThreadPool pool(200ms);
  auto runOn = [&pool] {
    std::promise<std::thread::id> ran;
    auto id = ran.get_future();
    EXPECT_TRUE(pool.Submit([&ran] { ran.set_value(std::this_thread::get_id()); }));
    return id.get();
  };
  const auto first = runOn();
  ASSERT_TRUE(eventually([&] { return pool.IdleWorkers() == 1; }));
  EXPECT_EQ(runOn(), first);
  EXPECT_NE(first, std::this_thread::get_id());
  EXPECT_EQ(pool.Workers(), 1u);
  ASSERT_TRUE(eventually([&] { return pool.Workers() == 0; }));
  EXPECT_EQ(pool.IdleWorkers(), 0u);
  // A later task starts a fresh worker.
  EXPECT_NE(runOn(), std::this_thread::get_id());
}

TEST(ThreadPool, DestructionWaitsForQueuedAndRunningTasks) {
  std::atomic<int> ran = 0;
  {
    ThreadPool pool(10s);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(pool.Submit([&ran] {
        std::this_thread::sleep_for(20ms);
        ++ran;
      }));
    }
  }
  EXPECT_EQ(ran, 4);
}

}  // namespace
}  // namespace http
