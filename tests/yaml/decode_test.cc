#include "platform/yaml/decode.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace yaml {

// Found by gtest beside UnknownKey; static, as each test file has its own.
static void PrintTo(const UnknownKey& key, std::ostream* os) {
  *os << "{\"" << key.path << "\", " << key.line << "}";
}

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;

struct Section {
  std::string level = "debug";
  std::string path = "/var/log/x.log";
  nanoseconds age = hours(168);
  friend bool operator==(const Section&, const Section&) = default;
};

struct Sample {
  Section log;
  std::string name = "local";
  std::int64_t port = 8080;
  bool insecure = true;
  std::vector<std::string> targets = {"127.0.0.1", "::1"};
  friend bool operator==(const Sample&, const Sample&) = default;
};

void PrintTo(const Sample& s, std::ostream* os) {
  *os << "{log {" << s.log.level << " " << s.log.path << " " << s.log.age.count() << "} " << s.name
      << " " << s.port << " " << s.insecure << " [";
  for (const auto& t : s.targets) *os << t << ",";
  *os << "]}";
}

Record bindSample(Sample& s) {
  Record section("test.Section");
  section.Text("level", s.log.level).Text("log_path", s.log.path).Duration("max_age", s.log.age);
  Record record("test.Sample");
  record.Nested("log", std::move(section))
      .Text("name", s.name)
      .Int64("port", s.port)
      .Bool("insecure", s.insecure)
      .TextList("targets", s.targets);
  return record;
}

struct Case {
  const char* yaml;
  std::function<void(Sample&)> change;  // applied to the defaults
  const char* error;                    // empty: success
};

void check(const Case& c, const Sample& got, const utils::Status& status) {
  Sample want;
  c.change(want);
  EXPECT_EQ(got, want) << c.yaml;
  if (*c.error == '\0') {
    EXPECT_TRUE(status) << c.yaml << "\n" << status.error().message();
  } else {
    ASSERT_FALSE(status) << c.yaml;
    EXPECT_EQ(status.error().message(), c.error) << c.yaml;
  }
}

const Case kValueCases[] = {
    {"port: 9100", [](Sample& s) { s.port = 9100; }, ""},
    {"port: 0x238C", [](Sample& s) { s.port = 9100; }, ""},
    {"port: 0o21614", [](Sample& s) { s.port = 9100; }, ""},
    {"port: 021614", [](Sample& s) { s.port = 9100; }, ""},
    {"port: 0b10001110001100", [](Sample& s) { s.port = 9100; }, ""},
    {"port: 9_100", [](Sample& s) { s.port = 9100; }, ""},
    {"port: -1", [](Sample& s) { s.port = -1; }, ""},
    {"port: 9100.9", [](Sample& s) { s.port = 9100; }, ""},
    {"port: 1e3", [](Sample& s) { s.port = 1000; }, ""},
    {"port: 70000", [](Sample& s) { s.port = 70000; }, ""},
    {"port: ~", [](Sample& s) { s.port = 0; }, ""},
    {"port:", [](Sample& s) { s.port = 0; }, ""},
    {"port: \"9100\"", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `9100` into int64"},
    {"port: abc", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into int64"},
    {"port: true", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!bool `true` into int64"},
    {"port: 9223372036854775808", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `9223372...` into int64"},
    {"port: 1e19", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `1e19` into int64"},
    {"port: .nan", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `.nan` into int64"},
    {"port: [1]", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into int64"},
    {"name: 9100", [](Sample& s) { s.name = "9100"; }, ""},
    {"name: yes", [](Sample& s) { s.name = "yes"; }, ""},
    {"name: 0x10", [](Sample& s) { s.name = "0x10"; }, ""},
    {"name: 'null'", [](Sample& s) { s.name = "null"; }, ""},
    {"name: null", [](Sample& s) { s.name = ""; }, ""},
    {"name: |\n  two\n  lines\n", [](Sample& s) { s.name = "two\nlines\n"; }, ""},
    {"name: {a: b}", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!map into string"},
    {"insecure: no", [](Sample& s) { s.insecure = false; }, ""},
    {"insecure: OFF", [](Sample& s) { s.insecure = false; }, ""},
    {"insecure: n", [](Sample& s) { s.insecure = false; }, ""},
    {"insecure: Null", [](Sample& s) { s.insecure = false; }, ""},
    {"insecure: maybe", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `maybe` into bool"},
    {"insecure: 'no'", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `no` into bool"},
    {"insecure: 1", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `1` into bool"},
    {"log: {max_age: 24h}", [](Sample& s) { s.log.age = hours(24); }, ""},
    {"log: {max_age: 1.5h}", [](Sample& s) { s.log.age = minutes(90); }, ""},
    {"log: {max_age: \"1h30m\"}", [](Sample& s) { s.log.age = minutes(90); }, ""},
    {"log: {max_age: 3600}", [](Sample& s) { s.log.age = nanoseconds(3600); }, ""},
    {"log: {max_age: 3600.7}", [](Sample& s) { s.log.age = nanoseconds(3600); }, ""},
    {"log: {max_age: ~}", [](Sample& s) { s.log.age = nanoseconds(0); }, ""},
    {"log: {max_age: \"3600\"}", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `3600` into duration"},
    {"log: {max_age: yes}", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!bool `yes` into duration"},
    {"targets: [10.0.0.1]", [](Sample& s) { s.targets = {"10.0.0.1"}; }, ""},
    {"targets:\n  - 10.0.0.1\n  - 8080\n",
     [](Sample& s) {
       s.targets = {"10.0.0.1", "8080"};
     },
     ""},
    {"targets: []", [](Sample& s) { s.targets.clear(); }, ""},
    {"targets:", [](Sample& s) { s.targets.clear(); }, ""},
    {"targets: [a, ~, null, '']",
     [](Sample& s) {
       s.targets = {"a", "", "", ""};
     },
     ""},
    {"targets:\n  - a\n  - [b]\n  - {c: d}\n  - e\n",
     [](Sample& s) {
       s.targets = {"a", "e"};
     },
     "yaml: unmarshal errors:\n"
     "  line 3: cannot unmarshal !!seq into string\n"
     "  line 4: cannot unmarshal !!map into string"},
    {"targets: 10.0.0.1", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `10.0.0.1` into []string"},
    {"targets: {a: b}", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!map into []string"},
};

TEST(DecodeText, ConvertsEachFieldKind) {
  for (const auto& c : kValueCases) {
    Sample got;
    auto status = DecodeText(c.yaml, bindSample(got));
    check(c, got, status);
  }
}

const Case kRecordCases[] = {
    // Absent keys keep their values; unknown and differently cased keys are ignored.
    {"port: 9100\nPort: 1\nfoo: bar\n", [](Sample& s) { s.port = 9100; }, ""},
    // The nested section is updated in place.
    {"log:\n  level: info\n", [](Sample& s) { s.log.level = "info"; }, ""},
    // A null section empties all its fields.
    {"log:\n",
     [](Sample& s) {
       s.log = {"", "", nanoseconds(0)};
     },
     ""},
    {"log: info", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `info` into test.Section"},
    // A repeated key is decoded again, in order.
    {"port: 1\nname: a\nport: 2\n",
     [](Sample& s) {
       s.port = 2;
       s.name = "a";
     },
     ""},
    {"port: 1\nport: abc\n", [](Sample& s) { s.port = 1; },
     "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `abc` into int64"},
    // Type errors skip only their own value.
    {"port: abc\nname: 0.0.0.0\ninsecure: maybe\nlog: {level: warn, max_age: forever-and-ever}\n",
     [](Sample& s) {
       s.name = "0.0.0.0";
       s.log.level = "warn";
     },
     "yaml: unmarshal errors:\n"
     "  line 1: cannot unmarshal !!str `abc` into int64\n"
     "  line 3: cannot unmarshal !!str `maybe` into bool\n"
     "  line 4: cannot unmarshal !!str `forever...` into duration"},
    // A null document empties every field.
    {"---\n",
     [](Sample& s) {
       s = {{"", "", nanoseconds(0)}, "", 0, false, {}};
     },
     ""},
    {"~",
     [](Sample& s) {
       s = {{"", "", nanoseconds(0)}, "", 0, false, {}};
     },
     ""},
    // No document at all changes nothing.
    {"", [](Sample&) {}, ""},
    {"# only a comment\n", [](Sample&) {}, ""},
    {"just text", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `just text` into test.Sample"},
    {"- a\n- b\n", [](Sample&) {},
     "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into test.Sample"},
    // Only the first document counts, whatever follows.
    {"port: 1\n---\nport: 2\n", [](Sample& s) { s.port = 1; }, ""},
    {"port: 1\n---\nport: [\n", [](Sample& s) { s.port = 1; }, ""},
    // Aliases and merge keys reach the fields.
    {"base: &b {level: warn}\nlog: *b\nport: &p 7\nname: *p\n",
     [](Sample& s) {
       s.log.level = "warn";
       s.port = 7;
       s.name = "7";
     },
     ""},
    {"base: &b {port: 7, name: x}\n<<: *b\nname: y\n",
     [](Sample& s) {
       s.port = 7;
       s.name = "y";
     },
     ""},
    {"a: &a {port: 1}\nb: &b {port: 2, name: b}\n<<: [*a, *b]\n",
     [](Sample& s) {
       s.port = 1;
       s.name = "b";
     },
     ""},
    // Quoted keys are keys like any other.
    {"\"port\": 5", [](Sample& s) { s.port = 5; }, ""},
};

TEST(DecodeText, AppliesMappingRules) {
  for (const auto& c : kRecordCases) {
    Sample got;
    auto status = DecodeText(c.yaml, bindSample(got));
    check(c, got, status);
  }
}

TEST(DecodeText, SyntaxErrorAssignsNothing) {
  static const struct {
    const char* yaml;
    const char* error;
  } cases[] = {
      {"port: 9100\nname: [a\n", "yaml: line 3: did not find expected ',' or ']'"},
      {"port: 9100\nname: a: b\n", "yaml: line 2: mapping values are not allowed in this context"},
      {"port: 9100\nname: *missing\n", "yaml: line 2: found undefined alias"},
      {"port: 9100\nlog: &x {level: *x}\n", "yaml: line 2: anchor value contains itself"},
      // A key without its colon on the last line: the line the key is on,
      // not the end of the input where the parser gave up.
      {"port: 9100\naddress", "yaml: line 2: could not find expected ':'"},
      {"address: 127.0.0.1\nport\n", "yaml: line 2: could not find expected ':'"},
      {"port: 9100\nfping_targets\n", "yaml: line 2: could not find expected ':'"},
      // An unclosed quote, on the last line or earlier.
      {"log:\n  level: \"info", "yaml: line 2: found unexpected end of stream"},
      {"log:\n  level: \"info\nport: 9100\naddress: x\n",
       "yaml: line 2: found unexpected end of stream"},
      // A block scalar whose text is not indented.
      {"address: |\n127.0.0.1\nport: 9100\n", "yaml: line 2: could not find expected ':'"},
      {"address: |\n127.0.0.1\n", "yaml: line 2: could not find expected ':'"},
      // Tabs as indentation.
      {"log:\n\tlevel: info\n", "yaml: line 2: found character that cannot start any token"},
      {"log:\n  level: info\n\tlog_path: x\n",
       "yaml: line 3: found a tab character that violates indentation"},
      // Text after the document that neither continues it nor begins another.
      {"{port: 9100}\n]\n", "yaml: line 2: did not find expected <document start>"},
      // Bytes that are no UTF-8 text, wherever they are.
      {"port: 9100\nname: caf\xe9 au lait\n", "yaml: line 2: invalid trailing UTF-8 octet"},
      {"port: 9100\n# caf\xe9\n", "yaml: line 2: incomplete UTF-8 octet sequence"},
      {"port: 9100\nname: a\x01\n", "yaml: line 2: control characters are not allowed"},
  };
  for (const auto& c : cases) {
    Sample from_text;
    auto text_status = DecodeText(c.yaml, bindSample(from_text));
    std::istringstream in(c.yaml);
    Sample from_stream;
    auto stream_status = DecodeStream(in, bindSample(from_stream));
    for (const auto* status : {&text_status, &stream_status}) {
      ASSERT_FALSE(*status) << c.yaml;
      EXPECT_EQ(status->error().message(), c.error) << c.yaml;
    }
    EXPECT_EQ(from_text, Sample()) << c.yaml;
    EXPECT_EQ(from_stream, Sample()) << c.yaml;
  }
}

// Returns a document whose anchors each merge the one before twice, so a
// walk of the last one meets 2^levels mappings.
std::string doublingMerges(int levels) {
  std::string yaml = "a0: &a0 {port: 1}\n";
  for (int i = 1; i <= levels; ++i) {
    yaml += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: [*a" +
            std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + "]}\n";
  }
  return yaml + "<<: *a" + std::to_string(levels) + "\n";
}

TEST(DecodeText, RefusesAliasesThatExpandPastTheBound) {
  // Unbounded, these few hundred bytes would take hours to decode.
  Sample got;
  auto status = DecodeText(doublingMerges(40), bindSample(got));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "yaml: line 21: document contains excessive aliasing");
  EXPECT_EQ(got, Sample());

  // Aliases that stay below the bound decode as before.
  Sample small;
  auto decoded = DecodeText(doublingMerges(12) + "name: x\n", bindSample(small));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(small.port, 1);
  EXPECT_EQ(small.name, "x");
}

TEST(DecodeText, NamesKeysThatNoRecordOfTheFileBinds) {
  static const struct {
    const char* yaml;
    std::vector<UnknownKey> unknown;
    const char* error;
  } cases[] = {
      {"port: 1\nlog: {levl: x}\n", {{"log.levl", 2}}, ""},
      // A key of the other record of the file is known, and not decoded here.
      {"scrape_uri: http://x\nscrape_url: http://y\n", {{"scrape_url", 2}}, ""},
      // Type errors leave the keys to be named.
      {"port: abc\nfping_target: [a]\n",
       {{"fping_target", 2}},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into int64"},
      // A syntax error names none.
      {"fping_target: a\nport: [\n", {}, "yaml: line 3: did not find expected node content"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    Sample got;
    Sample scratch;
    std::string scrape_uri;
    Record known = bindSample(scratch);
    known.Text("scrape_uri", scrape_uri);
    std::vector<UnknownKey> unknown;
    auto status = DecodeText(c.yaml, bindSample(got), known, unknown);
    EXPECT_EQ(unknown, c.unknown) << c.yaml;
    EXPECT_EQ(scrape_uri, "") << c.yaml;
    if (*c.error == '\0') {
      EXPECT_TRUE(status) << c.yaml << "\n" << status.error().message();
    } else {
      ASSERT_FALSE(status) << c.yaml;
      EXPECT_EQ(status.error().message(), c.error) << c.yaml;
    }
  }
}

TEST(DecodeStream, FailsWithEofWithoutDocument) {
  for (const char* yaml : {"", "# nothing\n", "\n\n"}) {
    std::istringstream in(yaml);
    Sample got;
    auto status = DecodeStream(in, bindSample(got));
    ASSERT_FALSE(status) << yaml;
    EXPECT_EQ(status.error().message(), "EOF");
    EXPECT_EQ(got, Sample());
  }
}

TEST(DecodeStream, DecodesFirstDocumentOnly) {
  std::istringstream in("port: 1\ninsecure: maybe\n---\nport: 2\n");
  Sample got;
  auto status = DecodeStream(in, bindSample(got));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `maybe` into bool");
  EXPECT_EQ(got.port, 1);
  EXPECT_TRUE(got.insecure);
}

TEST(DecodeText, CountTakesOnlyWholeNumbersFromZero) {
  static const struct {
    const char* yaml;
    std::int64_t want;  // the field starts at 7
    const char* error;
  } cases[] = {
      {"n: 0", 0, ""},
      {"n: 250", 250, ""},
      {"n: 0x10", 16, ""},
      {"n: ~", 0, ""},
      {"n: -1", 7, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `-1` into uint"},
      {"n: 2.5", 7, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `2.5` into uint"},
      {"n: 3.0", 7, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `3.0` into uint"},
      {"n: \"3\"", 7, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `3` into uint"},
      {"n: many", 7, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `many` into uint"},
      {"n: [1]", 7, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into uint"},
      {"n: 9223372036854775808", 7,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `9223372...` into uint"},
  };
  for (const auto& c : cases) {
    std::int64_t got = 7;
    Record record("test.Counted");
    record.Count("n", got);
    auto status = DecodeText(c.yaml, record);
    EXPECT_EQ(got, c.want) << c.yaml;
    if (*c.error == '\0') {
      EXPECT_TRUE(status) << c.yaml << "\n" << status.error().message();
    } else {
      ASSERT_FALSE(status) << c.yaml;
      EXPECT_EQ(status.error().message(), c.error) << c.yaml;
    }
  }
}

// A count that may be a keyword keeps numbers as Count reads them.
TEST(DecodeCountOrWord, TakesCountsOrTheWordAndRefusesTheRest) {
  const struct {
    const char* yaml;
    std::int64_t want;
    bool want_word;
    const char* error;
  } cases[] = {
      {"n: 250", 250, false, ""},
      {"n: auto", 7, true, ""},
      {"n: \"auto\"", 7, true, ""},
      {"n: ~", 0, false, ""},
      {"n: auto\nn: 5", 5, false, ""},
      {"n: Auto", 7, false,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `Auto` into uint or auto"},
      {"n: -1", 7, false,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `-1` into uint"},
      {"n: \"3\"", 7, false,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `3` into uint or auto"},
  };
  for (const auto& c : cases) {
    std::int64_t got = 7;
    bool word = false;
    Record record("test.Counted");
    record.CountOrWord("n", "auto", got, word);
    auto status = DecodeText(c.yaml, record);
    EXPECT_EQ(got, c.want) << c.yaml;
    EXPECT_EQ(word, c.want_word) << c.yaml;
    if (*c.error == '\0') {
      EXPECT_TRUE(status) << c.yaml << "\n" << status.error().message();
    } else {
      ASSERT_FALSE(status) << c.yaml;
      EXPECT_EQ(status.error().message(), c.error) << c.yaml;
    }
  }
}

}  // namespace
}  // namespace yaml
