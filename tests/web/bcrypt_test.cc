#include "platform/web/bcrypt.h"

#include <string>

#include <gtest/gtest.h>

namespace web {
namespace {

// OpenBSD's published test vector: "U*U" at cost 5.
constexpr std::string_view kVector = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";

TEST(BcryptCost, TakesOnlyBcryptsForm) {
  const std::string digest(kVector.substr(7));
  const struct {
    std::string hash;
    std::optional<int> cost;
  } cases[] = {
      {std::string(kVector), 5},
      {"$2b$31$" + digest, 31},
      {"$2y$04$" + digest, 4},
      {"$2x$05$" + digest, std::nullopt},  // the old, faulty variant
      {"$2$05$" + digest, std::nullopt},
      {"$2a$03$" + digest, std::nullopt},
      {"$2a$32$" + digest, std::nullopt},
      {"$2a$5$" + digest + "C", std::nullopt},
      {"$2a$05$" + digest.substr(1), std::nullopt},
      {"$2a$05$" + digest + "C", std::nullopt},
      {"$2a$05$" + digest.substr(1) + "+", std::nullopt},  // not bcrypt's base64
      {"$1$abcdefgh$0123456789abcdefghijkl", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(BcryptCost(c.hash), c.cost) << c.hash;
}

TEST(BcryptMatches, ChecksAgainstEachPrefix) {
  for (const char* prefix : {"$2a$", "$2b$", "$2y$"}) {
    const std::string hash = prefix + std::string(kVector.substr(4));
    EXPECT_TRUE(BcryptMatches("U*U", hash)) << prefix;
    EXPECT_FALSE(BcryptMatches("U*V", hash)) << prefix;
    EXPECT_FALSE(BcryptMatches(std::string("U*U\0x", 5), hash)) << prefix;
  }
  EXPECT_FALSE(BcryptMatches("U*U", "$1$abcdefgh$0123456789abcdefghijkl"));
}

TEST(BcryptHash, MakesSaltedHashesThatMatch) {
  const std::string first = BcryptHash("pass word", 4);
  const std::string second = BcryptHash("pass word", 4);
  EXPECT_EQ(BcryptCost(first), 4);
  EXPECT_NE(first, second);
  EXPECT_TRUE(BcryptMatches("pass word", first));
  EXPECT_TRUE(BcryptMatches("pass word", second));
}

}  // namespace
}  // namespace web
