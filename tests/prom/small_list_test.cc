#include "platform/prom/small_list.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace prom {
namespace {

using ::testing::ElementsAre;

// The first element lives inline and the others in a vector; every access
// path must see one sequence across that seam.
TEST(SmallList, BehavesAsOneSequenceAcrossTheInlineElement) {
  SmallList<std::string> list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
  for (const char* value : {"delta", "alpha", "charlie", "bravo"}) list.push_back(value);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list.front(), "delta");
  EXPECT_EQ(list.back(), "bravo");
  EXPECT_EQ(list.at(2), "charlie");
  EXPECT_THROW((void)list.at(4), std::out_of_range);

  std::sort(list.begin(), list.end());
  EXPECT_THAT(std::vector<std::string>(list.begin(), list.end()),
              ElementsAre("alpha", "bravo", "charlie", "delta"));
  EXPECT_EQ(list, (SmallList<std::string>{"alpha", "bravo", "charlie", "delta"}));
  EXPECT_FALSE(list == (SmallList<std::string>{"alpha", "bravo", "charlie"}));
}

TEST(SmallList, MovedFromListIsEmptyAndReusable) {
  for (std::size_t count : {1u, 3u}) {
    SmallList<std::string> source;
    for (std::size_t i = 0; i < count; ++i) source.push_back(std::string(40, 'a' + char(i)));
    const SmallList<std::string> copy = source;

    SmallList<std::string> moved = std::move(source);
    EXPECT_EQ(moved, copy);
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): documented state
    source.push_back("again");
    EXPECT_THAT(std::vector<std::string>(source.begin(), source.end()), ElementsAre("again"));

    SmallList<std::string> assigned{"old", "values"};
    assigned = std::move(moved);
    EXPECT_EQ(assigned, copy);
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move): documented state
  }
}

}  // namespace
}  // namespace prom
