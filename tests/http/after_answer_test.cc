/*
 * Follows shared objects through weak pointers to see when DestroyAfterAnswer lets them die: at
 * once on a plain thread, or at the end of the scope while a Leftovers object lives on that
 * thread.
 */
#include "platform/http/after_answer.h"

#include <memory>

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(DestroyAfterAnswer, KeepsWhatItIsGivenUntilTheLeftoversEnd) {
  auto outside = std::make_shared<int>(1);
  std::weak_ptr<int> gone_at_once = outside;
  DestroyAfterAnswer(std::move(outside));
  EXPECT_TRUE(gone_at_once.expired()) << "destroyed at once outside a request";

  std::weak_ptr<int> kept;
  {
    const Leftovers leftovers;
    auto inside = std::make_shared<int>(2);
    kept = inside;
    // The move leaves the test without an owner, so the leftovers alone keep the object alive.
    DestroyAfterAnswer(std::move(inside));
    EXPECT_FALSE(kept.expired());
  }
  EXPECT_TRUE(kept.expired());

  // Once the leftovers end, the thread destroys at once again.
  auto after = std::make_shared<int>(3);
  std::weak_ptr<int> after_weak = after;
  DestroyAfterAnswer(std::move(after));
  EXPECT_TRUE(after_weak.expired());
}

}  // namespace
}  // namespace http
