#include "platform/yaml/parse.h"

#include <iterator>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace yaml {
namespace {

// Parses `yaml` as a text and as a stream, and expects the two to agree.
utils::Result<NodePtr> parseBoth(const std::string& yaml) {
  auto from_text = ParseFirstDocument(std::string_view(yaml));
  std::istringstream in(yaml);
  auto from_stream = ParseFirstDocument(in);
  EXPECT_EQ(from_text.has_value(), from_stream.has_value()) << yaml;
  if (!from_text && !from_stream) {
    EXPECT_EQ(from_text.error().message(), from_stream.error().message()) << yaml;
  }
  return from_text;
}

// Returns the value of `key` in the mapping `node`, or null.
const Node* valueOf(const Node& node, const std::string& key) {
  for (std::size_t i = 0; i + 1 < node.items.size(); i += 2) {
    if (node.items[i]->value == key) return node.items[i + 1].get();
  }
  return nullptr;
}

TEST(ParseFirstDocument, KeepsKindsTagsAndLines) {
  auto root = parseBoth(
      "plain: 1\n"
      "tagged: !!str 1\n"
      "local: !local 1\n"
      "quoted: '1'\n"
      "block: |\n"
      "  1\n"
      "empty:\n"
      "null_word: ~\n"
      "seq: !!seq [1]\n"
      "map: {a: 1}\n");
  ASSERT_TRUE(root) << root.error().message();
  ASSERT_TRUE(*root);
  const struct {
    const char* key;
    Kind kind;
    const char* tag;
    const char* value;
    int line;
  } cases[] = {
      {"plain", Kind::kScalar, "", "1", 1},       {"tagged", Kind::kScalar, "!!str", "1", 2},
      {"local", Kind::kScalar, "!local", "1", 3}, {"quoted", Kind::kScalar, "!", "1", 4},
      {"block", Kind::kScalar, "!", "1\n", 5},    {"empty", Kind::kNull, "", "", 7},
      {"null_word", Kind::kScalar, "", "~", 8},   {"seq", Kind::kSequence, "!!seq", "", 9},
      {"map", Kind::kMapping, "", "", 10},
  };
  for (const auto& c : cases) {
    const Node* node = valueOf(**root, c.key);
    ASSERT_NE(node, nullptr) << c.key;
    EXPECT_EQ(node->kind, c.kind) << c.key;
    EXPECT_EQ(node->tag, c.tag) << c.key;
    EXPECT_EQ(node->value, c.value) << c.key;
    EXPECT_EQ(node->line, c.line) << c.key;
  }
}

TEST(ParseFirstDocument, AliasSharesItsAnchorsNode) {
  auto root = parseBoth("a: &x {port: 1}\nb: *x\n");
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(valueOf(**root, "a"), valueOf(**root, "b"));
}

TEST(ParseFirstDocument, LeavesLaterDocumentsUnread) {
  // Each of these holds a first document with port 1, then something that
  // fails to parse if read.
  const char* cases[] = {
      "port: 1\n---\nport: [\n",
      "port: 1\n--- [\n",
      "port: 1\n--- \xff\n",
      "port: 1\n---\n\xff\n",
      "port: 1\n%YAML 1.1\n%YAML 1.1\n---\n",
      "port: 1\n...\njunk: [\n",
      "port: 1\n... \xff\n",
      "---\nport: 1\n---\n\tport: 2\n",
  };
  for (const char* yaml : cases) {
    auto root = parseBoth(yaml);
    ASSERT_TRUE(root) << yaml << "\n" << root.error().message();
    ASSERT_TRUE(*root) << yaml;
    const Node* port = valueOf(**root, "port");
    ASSERT_NE(port, nullptr) << yaml;
    EXPECT_EQ(port->value, "1") << yaml;
  }

  // A stream is read no further than the marker of the next document.
  std::istringstream in("port: 1\n---\nport: 2\n");
  ASSERT_TRUE(ParseFirstDocument(in));
  std::string rest(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(rest, "port: 2\n");
}

TEST(ParseFirstDocument, NamesTheLineOfABadByte) {
  // The parser reads long lines in pieces, and the last piece of the first
  // line here ends inside a character.
  std::string long_line = "name: " + std::string(16377, 'x') + "\xc3\xa9\n";
  const struct {
    std::string yaml;
    const char* error;
  } cases[] = {
      {"port: 1\n\n# \xff\n", "yaml: line 3: invalid leading UTF-8 octet"},
      {long_line + "port: 1\nname: \xc3(\n", "yaml: line 3: invalid trailing UTF-8 octet"},
      {long_line + "name: \xe2\x82", "yaml: line 2: incomplete UTF-8 octet sequence"},
  };
  for (const auto& c : cases) {
    auto root = parseBoth(c.yaml);
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().message(), c.error);
  }
}

// FailingBuffer hands out its text, then fails the read after it.
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  int_type underflow() override { throw std::runtime_error("disk on fire"); }

 private:
  std::string text_;
};

TEST(ParseFirstDocument, ReportsAStreamThatFailsToRead) {
  FailingBuffer buffer("port: 1\nname: x\n");
  std::istream in(&buffer);
  auto root = ParseFirstDocument(in);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().message(), "yaml: line 2: input error");
}

// Returns `levels` flow sequences, one inside the other, on one line.
std::string flowNest(std::size_t levels) {
  return "a: " + std::string(levels, '[') + std::string(levels, ']') + "\n";
}

// Returns a document whose anchors each merge the one before, `links` long.
std::string mergeChain(int links) {
  std::string yaml = "m0: &m0 {port: 1}\n";
  for (int i = 1; i <= links; ++i) {
    yaml += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: *m" +
            std::to_string(i - 1) + "}\n";
  }
  return yaml;
}

TEST(ParseFirstDocument, BoundsNesting) {
  std::string block_nest;
  for (int i = 0; i < 101; ++i)
    block_nest += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  std::string deep_anchor = "a: &deep " + std::string(60, '[') + std::string(60, ']') + "\n";
  const struct {
    std::string yaml;
    const char* error;  // empty: parses
  } cases[] = {
      // The root mapping is the first level.
      {flowNest(99), ""},
      {flowNest(100), "yaml: line 1: document nested deeper than 100 levels"},
      {flowNest(500), "yaml: line 1: document nested deeper than 100 levels"},
      {"a:\n" + flowNest(100'000), "yaml: line 2: document nested deeper than 100 levels"},
      {block_nest, "yaml: line 101: document nested deeper than 100 levels"},
      // An alias counts as deep as its anchor.
      {deep_anchor + "b: " + std::string(39, '[') + "*deep" + std::string(39, ']') + "\n", ""},
      {deep_anchor + "b: " + std::string(40, '[') + "*deep" + std::string(40, ']') + "\n",
       "yaml: line 2: document nested deeper than 100 levels"},
      // So does a chain of merges, which decoding follows link by link.
      {mergeChain(98), ""},
      {mergeChain(1000), "yaml: line 100: document nested deeper than 100 levels"},
  };
  for (const auto& c : cases) {
    auto root = parseBoth(c.yaml);
    if (*c.error == '\0') {
      EXPECT_TRUE(root) << c.yaml.substr(0, 80) << "\n" << root.error().message();
    } else {
      ASSERT_FALSE(root) << c.yaml.substr(0, 80);
      EXPECT_EQ(root.error().message(), c.error) << c.yaml.substr(0, 80);
    }
  }
}

}  // namespace
}  // namespace yaml
