#include "platform/yaml/parse.h"

#include <cstdint>
#include <exception>
#include <map>
#include <span>
#include <spanstream>
#include <string>
#include <utility>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

namespace yaml {
namespace {

constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";

// Returns the tag as users write it: "?" (none given) becomes empty and the
// core schema's long prefix becomes "!!".
std::string shortTag(const std::string& tag) {
  if (tag == "?") return "";
  if (tag.starts_with(kCorePrefix)) return "!!" + tag.substr(kCorePrefix.size());
  return tag;
}

// TreeBuilder turns the parser's events into a node tree. Anchored nodes are
// registered only once complete, so an alias inside its own anchor fails
// instead of building a cycle.
//
// An alias shares its anchor's node, so the tree stays small while a walk
// over it (the decoding, which follows every alias and merge) can grow
// exponentially with nested aliases. The builder therefore weighs each node
// as the number of nodes a walk meets below it, and refuses a document that
// weighs more than kMaxExpandedNodes.
class TreeBuilder : public YAML::EventHandler {
 public:
  NodePtr root() const { return root_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto node = newNode(Kind::kNull, mark, "?");
    complete(node, anchor, 1, mark);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) throw YAML::ParserException(mark, "anchor value contains itself");
    add(it->second.node, it->second.weight, mark);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    auto node = newNode(Kind::kScalar, mark, tag);
    node->value = value;
    complete(node, anchor, 1, mark);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open_.push_back({newNode(Kind::kSequence, mark, tag), anchor, mark});
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open_.push_back({newNode(Kind::kMapping, mark, tag), anchor, mark});
  }
  void OnMapEnd() override { close(); }

 private:
  struct Open {
    std::shared_ptr<Node> node;
    YAML::anchor_t anchor;
    YAML::Mark mark;
    std::uint64_t weight = 1;  // this node and what a walk meets below it
  };
  struct Anchored {
    NodePtr node;
    std::uint64_t weight;
  };

  static std::shared_ptr<Node> newNode(Kind kind, const YAML::Mark& mark, const std::string& tag) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->tag = shortTag(tag);
    node->line = mark.line + 1;
    return node;
  }

  void complete(NodePtr node, YAML::anchor_t anchor, std::uint64_t weight, const YAML::Mark& mark) {
    if (anchor != YAML::NullAnchor) anchors_[anchor] = {node, weight};
    add(std::move(node), weight, mark);
  }

  void close() {
    Open open = std::move(open_.back());
    open_.pop_back();
    complete(std::move(open.node), open.anchor, open.weight, open.mark);
  }

  void add(NodePtr node, std::uint64_t weight, const YAML::Mark& mark) {
    if (open_.empty()) {
      root_ = std::move(node);
      return;
    }
    Open& parent = open_.back();
    // Weights stay below the bound, so the sum cannot overflow.
    parent.weight += weight;
    if (parent.weight > kMaxExpandedNodes) {
      throw YAML::ParserException(mark, "document contains excessive aliasing");
    }
    parent.node->items.push_back(std::move(node));
  }

  std::vector<Open> open_;
  std::map<YAML::anchor_t, Anchored> anchors_;
  NodePtr root_;
};

}  // namespace

utils::Result<NodePtr> ParseFirstDocument(std::istream& in) {
  // Catches here: the parser reports syntax errors by throwing, and no
  // exception may leave this layer.
  try {
    YAML::Parser parser(in);
    TreeBuilder builder;
    if (!parser.HandleNextDocument(builder)) return NodePtr();
    if (!builder.root()) return utils::MakeError("yaml: no document root");
    return builder.root();
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return utils::MakeError("yaml: {}", e.msg);
    return utils::MakeError("yaml: line {}: {}", e.mark.line + 1, e.msg);
  } catch (const std::exception& e) {
    return utils::MakeError("yaml: {}", e.what());
  }
}

utils::Result<NodePtr> ParseFirstDocument(std::string_view contents) {
  std::ispanstream in(std::span<const char>(contents.data(), contents.size()));
  return ParseFirstDocument(in);
}

}  // namespace yaml
