#include "utils/context.h"

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

namespace utils {
namespace {

TEST(Context, CancelRunsEachLiveCallbackOnce) {
  Context context;
  int first = 0;
  int dropped = 0;
  auto kept = context.OnCancel([&] { ++first; });
  std::optional<Context::Subscription> gone = context.OnCancel([&] { ++dropped; });
  gone.reset();
  EXPECT_FALSE(context.Cancelled());

  context.Cancel();
  context.Cancel();
  EXPECT_TRUE(context.Cancelled());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(dropped, 0);

  // Subscribing late runs the callback at once.
  int late = 0;
  auto after = context.OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Context, DeadlineIsUnsetUntilSet) {
  Context context;
  EXPECT_FALSE(context.Deadline().has_value());
  const auto deadline = Context::Clock::now() + std::chrono::seconds(2);
  context.SetDeadline(deadline);
  EXPECT_EQ(context.Deadline(), deadline);
}

}  // namespace
}  // namespace utils
