#include "platform/yaml/record.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/yaml/parse.h"

namespace yaml {

// Found by gtest beside UnknownKey; static, as each test file has its own.
static void PrintTo(const UnknownKey& key, std::ostream* os) {
  *os << "{\"" << key.path << "\", " << key.line << "}";
}

namespace {

TEST(FindUnknown, NamesEachKeyNoFieldBinds) {
  std::string level, path, name;
  std::int64_t port = 0;
  Record log("test.Log");
  log.Text("level", level).Text("log_path", path);
  Record record("test.Config");
  record.Nested("log", std::move(log)).Int64("port", port).Text("name", name);

  static const struct {
    const char* yaml;
    std::vector<UnknownKey> want;
  } cases[] = {
      {"port: 1\nlog: {level: info}\n", {}},
      {"port: 1\nfping_target: [a]\nPort: 2\n", {{"fping_target", 2}, {"Port", 3}}},
      {"log:\n  levl: info\n  level: info\n", {{"log.levl", 2}}},
      // Keys written twice are named twice.
      {"x: 1\nlog: {x: 1}\nx: 2\n", {{"x", 1}, {"log.x", 2}, {"x", 3}}},
      // A merged key is named with the line it is written on.
      {"base: &b {port: 1, levl: 2}\nlog:\n  <<: *b\n<<: [{y: 1}, *b]\n",
       {{"base", 1}, {"log.port", 1}, {"log.levl", 1}, {"y", 4}, {"levl", 1}}},
      // A mapping met again through an alias is named once for each record.
      {"a: &a {z: 1}\nlog: *a\n<<: [*a, *a]\n", {{"a", 1}, {"log.z", 1}, {"z", 1}}},
      // A quoted "<<" is a key like any other, and merges nothing.
      {"'<<': {y: 1}\n", {{"<<", 1}}},
      // Keys that are no scalar.
      {"[a]: 1\n? {b: 1}\n: 2\n? \n: 3\n", {{"?", 1}, {"?", 2}, {"?", 4}}},
      // Values that are no mapping hold no keys, wherever they are.
      {"log: levl\n", {}},
      {"log: [levl: 1]\n", {}},
      {"<<: [{y: 1}, 2]\n", {}},
      {"- levl: 1\n", {}},
      {"levl\n", {}},
      {"~\n", {}},
  };
  for (const auto& c : cases) {
    auto root = ParseFirstDocument(c.yaml);
    ASSERT_TRUE(root && *root) << c.yaml;
    std::vector<UnknownKey> got = {{"before", 9}};
    record.FindUnknown(**root, got);
    std::vector<UnknownKey> want = {{"before", 9}};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(got, want) << c.yaml;
  }
}

}  // namespace
}  // namespace yaml
