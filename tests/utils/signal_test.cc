#include "utils/signal.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace utils {
namespace {

TEST(HandleSignals, StopHandlingSignalsEndsTheWaitWithoutRunningExit) {
  ASSERT_TRUE(NotifySignals());
  std::atomic<bool> ran{false};
  std::thread waiter([&] { HandleSignals([&](std::string_view) { ran = true; }); });
  StopHandlingSignals();
  waiter.join();
  EXPECT_FALSE(ran.load());
}

TEST(HandleSignals, EachHangupReloadsAndTheWaitGoesOn) {
  ASSERT_TRUE(NotifySignals());
  std::atomic<int> reloads{0};
  std::atomic<bool> exited{false};
  std::thread waiter(
      [&] { HandleSignals([&](std::string_view) { exited = true; }, [&] { ++reloads; }); });
  ASSERT_EQ(::raise(SIGHUP), 0);
  ASSERT_EQ(::raise(SIGHUP), 0);
  for (int i = 0; i < 500 && reloads.load() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(reloads.load(), 2);
  StopHandlingSignals();
  waiter.join();
  EXPECT_FALSE(exited.load());
}

}  // namespace
}  // namespace utils
