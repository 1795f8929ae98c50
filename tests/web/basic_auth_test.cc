#include "platform/web/basic_auth.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/web/bcrypt.h"

namespace web {
namespace {

// Base64 of "alice:right horse", "alice:wrong", "mallory:right horse".
constexpr std::string_view kAlice = "Basic YWxpY2U6cmlnaHQgaG9yc2U=";
constexpr std::string_view kWrong = "Basic YWxpY2U6d3Jvbmc=";
constexpr std::string_view kUnknown = "Basic bWFsbG9yeTpyaWdodCBob3JzZQ==";

class BasicAuthTest : public ::testing::Test {
 protected:
  BasicAuth auth_{{{"alice", BcryptHash("right horse", 4)}, {"bob", BcryptHash("b", 4)}}};
};

TEST_F(BasicAuthTest, AllowsRightCredentialsAndThenFromCache) {
  EXPECT_TRUE(auth_.Enabled());
  EXPECT_EQ(auth_.CachedAllows(kAlice), std::nullopt);
  EXPECT_TRUE(auth_.Allows(kAlice));
  EXPECT_EQ(auth_.CachedAllows(kAlice), true);
  EXPECT_TRUE(auth_.Allows(kAlice));
  // The scheme's name is case-insensitive.
  EXPECT_TRUE(auth_.Allows("basic YWxpY2U6cmlnaHQgaG9yc2U="));
}

TEST_F(BasicAuthTest, RefusesWrongPasswordsAndUnknownUsersWithoutCaching) {
  for (const auto value : {kWrong, kUnknown}) {
    EXPECT_FALSE(auth_.Allows(value)) << value;
    EXPECT_EQ(auth_.CachedAllows(value), std::nullopt) << value;
    EXPECT_FALSE(auth_.Allows(value)) << value;
  }
  // A success for one user says nothing of another's password.
  ASSERT_TRUE(auth_.Allows(kAlice));
  EXPECT_EQ(auth_.CachedAllows("Basic Ym9iOnJpZ2h0IGhvcnNl"), std::nullopt);  // bob:right horse
}

TEST_F(BasicAuthTest, RefusesMalformedValuesAtOnce) {
  const char* values[] = {
      "",
      "Basic",
      "Basic ",
      "Bearer YWxpY2U6cmlnaHQgaG9yc2U=",
      "BasicYWxpY2U6cmlnaHQgaG9yc2U=",
      "Basic  YWxpY2U6cmlnaHQgaG9yc2U=",   // two blanks
      "Basic YWxpY2U6cmlnaHQgaG9yc2U= ",   // trailing blank
      "Basic YWxpY2U6cmlnaHQgaG9yc2U",     // padding left out
      "Basic YWxpY2U6cmlnaHQgaG9yc2V=",    // bits left over in the last character
      "Basic YWxpY2U6cmlnaHQg\naG9yc2U=",  // a line break inside
      "Basic YWxpY2U=",                    // "alice": no colon
      "Basic YWxp!2U6cmlnaHQgaG9yc2U=",
  };
  for (const char* value : values) {
    EXPECT_EQ(auth_.CachedAllows(value), false) << value;
    EXPECT_FALSE(auth_.Allows(value)) << value;
  }
  EXPECT_EQ(auth_.CachedAllows(std::nullopt), false);
  EXPECT_FALSE(auth_.Allows(std::nullopt));
}

TEST_F(BasicAuthTest, SplitsAtTheFirstColon) {
  BasicAuth auth({{"carol", BcryptHash("a:b", 4)}});
  EXPECT_TRUE(auth.Allows("Basic Y2Fyb2w6YTpi"));  // carol:a:b
}

TEST_F(BasicAuthTest, SharesOneCacheAcrossThreads) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([this] {
      for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(auth_.CachedAllows(kAlice).value_or(true));
        EXPECT_TRUE(auth_.Allows(kAlice));
        EXPECT_FALSE(auth_.Allows(kWrong));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(auth_.CachedAllows(kAlice), true);
}

TEST(BasicAuth, WithoutUsersIsDisabled) {
  BasicAuth auth({});
  EXPECT_FALSE(auth.Enabled());
  EXPECT_FALSE(auth.Allows(kAlice));
}

}  // namespace
}  // namespace web
