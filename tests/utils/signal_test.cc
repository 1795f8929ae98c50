#include "utils/signal.h"

#include <atomic>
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

}  // namespace
}  // namespace utils
