#include "utils/signal.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace utils {
namespace {

TEST(HandleSignals, StopHandlingSignalsEndsTheWaitWithoutRunningExit) {
  NotifySignals();
  std::atomic<bool> ran{false};
  std::thread waiter([&] { HandleSignals([&] { ran = true; }); });
  StopHandlingSignals();
  waiter.join();
  EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace utils
