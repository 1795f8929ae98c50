#include "platform/yaml/record.h"

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/yaml/parse.h"
#include "platform/yaml/type_errors.h"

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

// An element of a list that may be written as its name alone.
struct Entry {
  std::string name;
  std::map<std::string, std::string> tags;
  int line = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};

void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{" << e.name << " @" << e.line << " [";
  for (const auto& [k, v] : e.tags) *os << k << "=" << v << ",";
  *os << "]}";
}

Record bindEntry(Entry& entry) {
  Record record("test.Entry");
  record.Text("name", entry.name).TextMap("tags", entry.tags, [](std::string_view key) {
    return key.starts_with('_') ? "key " + std::string(key) + " refused" : std::string();
  });
  return record;
}

// Binds "entries" to `got`, which stays unset while assign is not called.
Record bindEntries(std::optional<std::vector<Entry>>& got) {
  Record record("test.Top");
  record.RecordList<Entry>("entries", bindEntry, "name", "[]string",
                           [&got](std::vector<Located<Entry>>&& list, TypeErrors&) {
                             got.emplace();
                             for (auto& e : list) {
                               e.value.line = e.line;
                               got->push_back(std::move(e.value));
                             }
                           });
  return record;
}

TEST(RecordList, TakesShortAndLongFormsWithTheirLines) {
  using Tags = std::map<std::string, std::string>;
  static const struct {
    const char* yaml;
    std::optional<std::vector<Entry>> want;
    const char* errors;
  } cases[] = {
      {"entries: [a, {name: b, tags: {x: 1, y: ~, z: 'q r'}}, ~, '']",
       std::vector<Entry>{{"a", {}, 1},
                          {"b", Tags{{"x", "1"}, {"y", ""}, {"z", "q r"}}, 1},
                          {"", {}, 1},
                          {"", {}, 1}},
       ""},
      {"entries:\n  - a\n  - name: b\n    tags:\n      x: 1\n      x: 2\n",
       std::vector<Entry>{{"a", {}, 2}, {"b", Tags{{"x", "2"}}, 3}}, ""},
      // The short key may come through a merge.
      {"base: &b {name: m}\nentries: [{<<: *b, tags: {x: 1}}]\n",
       std::vector<Entry>{{"m", Tags{{"x", "1"}}, 2}}, ""},
      {"common: &c {site: ams, role: edge}\nentries: [{name: a, tags: {<<: *c, role: core}}]\n",
       std::vector<Entry>{{"a", Tags{{"role", "core"}, {"site", "ams"}}, 2}}, ""},
      {"entries: []", std::vector<Entry>{}, ""},
      {"entries:", std::vector<Entry>{}, ""},
      // Entries without a usable name are left out; other faults only
      // lose their own value.
      {"entries:\n  - {tags: {x: 1}}\n  - [b]\n  - {name: [c]}\n"
       "  - {name: d, tags: {_x: 1, y: [2], z: 3}}\n  - {name: e, tags: [x]}\n",
       std::vector<Entry>{{"d", Tags{{"z", "3"}}, 5}, {"e", {}, 6}},
       "yaml: unmarshal errors:\n"
       "  line 2: missing key \"name\" in test.Entry\n"
       "  line 3: cannot unmarshal !!seq into string\n"
       "  line 4: cannot unmarshal !!seq into string\n"
       "  line 5: key _x refused\n"
       "  line 5: cannot unmarshal !!seq into string\n"
       "  line 6: cannot unmarshal !!seq into map[string]string"},
      {"entries: a", std::nullopt,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `a` into []string"},
      {"entries: {name: a}", std::nullopt,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!map into []string"},
  };
  for (const auto& c : cases) {
    auto root = ParseFirstDocument(c.yaml);
    ASSERT_TRUE(root && *root) << c.yaml;
    std::optional<std::vector<Entry>> got;
    TypeErrors errors;
    bindEntries(got).Decode(**root, errors);
    EXPECT_EQ(got, c.want) << c.yaml;
    auto status = errors.ToStatus();
    EXPECT_EQ(status ? "" : status.error().message(), c.errors) << c.yaml;
  }
}

TEST(FindUnknown, NamesUnknownKeysOfListEntriesButNotOfTextMaps) {
  std::optional<std::vector<Entry>> got;
  Record record = bindEntries(got);
  auto root = ParseFirstDocument(
      "entries:\n  - a\n  - {name: b, tags: {anything: 1}, tgas: {x: 1}}\n  - [c, {d: 1}]\n");
  ASSERT_TRUE(root && *root);
  std::vector<UnknownKey> unknown;
  record.FindUnknown(**root, unknown);
  EXPECT_EQ(unknown, (std::vector<UnknownKey>{{"entries.tgas", 3}}));
}

}  // namespace
}  // namespace yaml
