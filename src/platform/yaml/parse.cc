#include "platform/yaml/parse.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <yaml.h>

#include "platform/yaml/line_input.h"

namespace yaml {
namespace {

constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";

// Returns the tag as users write it: the core schema's long prefix becomes
// "!!". An untagged quoted or block scalar holds "!", since its style alone
// already makes it a string.
std::string shortTag(const yaml_char_t* tag, bool plain) {
  if (tag == nullptr) return plain ? "" : "!";
  std::string_view text(reinterpret_cast<const char*>(tag));
  if (text.starts_with(kCorePrefix)) return "!!" + std::string(text.substr(kCorePrefix.size()));
  return std::string(text);
}

std::string toString(const yaml_char_t* chars) {
  return chars == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(chars));
}

int lineOf(const yaml_mark_t& mark) { return static_cast<int>(mark.line) + 1; }

// Returns true for the scanner contexts whose mark, not the problem's, is
// the line to fix: a key that never gets its colon and a quote that is
// never closed are found only where the scan gives up, often at the end of
// the file, while the context marks where the key or the quote began.
bool startsTheFault(const char* context) {
  if (context == nullptr) return false;
  std::string_view text(context);
  return text == "while scanning a simple key" || text == "while scanning a quoted scalar";
}

// Parser owns a libyaml parser reading `input`.
class Parser {
 public:
  explicit Parser(LineInput& input) : input_(input) {
    ready_ = yaml_parser_initialize(&parser_) != 0;
    if (ready_) yaml_parser_set_input(&parser_, &LineInput::Read, &input_);
  }
  ~Parser() {
    if (ready_) yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Reads the next event into `event`, which the caller must delete.
  bool Next(yaml_event_t& event) { return ready_ && yaml_parser_parse(&parser_, &event) != 0; }

  // Returns true when the last failure was at the token that `mark` starts.
  bool FailedAt(const yaml_mark_t& mark) const {
    return parser_.error == YAML_PARSER_ERROR && parser_.problem_mark.index == mark.index;
  }

  // Returns the last failure as "yaml: line N: <problem>". The problem alone
  // reads best: libyaml's context ("while parsing a block mapping") names
  // its own state, which operators cannot act on.
  utils::Error Failure() const {
    if (!ready_ || parser_.error == YAML_MEMORY_ERROR) return utils::Error("yaml: out of memory");
    std::string problem = parser_.problem != nullptr ? parser_.problem : "unknown error";
    int line = lineOf(parser_.problem_mark);
    if (parser_.error == YAML_READER_ERROR) {
      // A reader error carries a byte offset but no mark; the input knows
      // the line it was reading, and it reads no more than one line at a time.
      line = input_.line();
    } else if (parser_.error == YAML_SCANNER_ERROR && startsTheFault(parser_.context)) {
      line = lineOf(parser_.context_mark);
    }
    return utils::Error(fmt::format("yaml: line {}: {}", std::max(line, 1), problem));
  }

 private:
  LineInput& input_;
  yaml_parser_t parser_{};
  bool ready_ = false;
};

// Event holds one parsed event and deletes it.
struct Event {
  yaml_event_t event{};
  Event() = default;
  ~Event() { yaml_event_delete(&event); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
};

// TreeBuilder turns the parser's events into a node tree. Anchored nodes are
// registered only once complete, so an alias inside its own anchor fails
// instead of building a cycle.
//
// An alias shares its anchor's node, so the tree stays small while a walk
// over it (the decoding, which follows every alias and merge) can grow
// exponentially with nested aliases. The builder therefore weighs each node
// as the number of nodes a walk meets below it, and refuses a document that
// weighs more than kMaxExpandedNodes. It also keeps each node's height (the
// collections a walk descends through it) and refuses a collection, or an
// alias, that would take a walk deeper than kMaxNestingDepth; the tree
// never holds more than that, however deep the text nests.
class TreeBuilder {
 public:
  // Adds the event to the tree. Returns the error that ends the document.
  std::optional<utils::Error> Add(const yaml_event_t& event) {
    const yaml_mark_t& mark = event.start_mark;
    switch (event.type) {
      case YAML_SCALAR_EVENT:
        return scalar(event);
      case YAML_ALIAS_EVENT:
        return alias(toString(event.data.alias.anchor), mark);
      case YAML_SEQUENCE_START_EVENT: {
        const auto& start = event.data.sequence_start;
        return open(Kind::kSequence, shortTag(start.tag, true), toString(start.anchor), mark);
      }
      case YAML_MAPPING_START_EVENT: {
        const auto& start = event.data.mapping_start;
        return open(Kind::kMapping, shortTag(start.tag, true), toString(start.anchor), mark);
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        return close();
      default:
        return std::nullopt;
    }
  }

  NodePtr root() const { return root_; }

 private:
  struct Open {
    std::shared_ptr<Node> node;
    std::string anchor;
    yaml_mark_t mark;
    std::uint64_t weight = 1;  // this node and what a walk meets below it
    int height = 1;            // this collection and the deepest below it
  };
  struct Anchored {
    NodePtr node;
    std::uint64_t weight;
    int height;
  };

  static std::shared_ptr<Node> newNode(Kind kind, std::string tag, const yaml_mark_t& mark) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->tag = std::move(tag);
    node->line = lineOf(mark);
    return node;
  }

  static utils::Error errorAt(const yaml_mark_t& mark, std::string_view problem) {
    return utils::Error(fmt::format("yaml: line {}: {}", lineOf(mark), problem));
  }

  static utils::Error tooDeep(const yaml_mark_t& mark) {
    return errorAt(mark, fmt::format("document nested deeper than {} levels", kMaxNestingDepth));
  }

  int depth() const { return static_cast<int>(open_.size()); }

  std::optional<utils::Error> scalar(const yaml_event_t& event) {
    const auto& scalar = event.data.scalar;
    const yaml_mark_t& mark = event.start_mark;
    bool plain = scalar.style == YAML_PLAIN_SCALAR_STYLE;
    std::string value(reinterpret_cast<const char*>(scalar.value), scalar.length);
    std::string tag = shortTag(scalar.tag, plain);
    // An untagged plain scalar with no text is a value left out ("key:"),
    // which the tree holds as a null node.
    Kind kind = plain && tag.empty() && value.empty() ? Kind::kNull : Kind::kScalar;
    auto node = newNode(kind, std::move(tag), mark);
    node->value = std::move(value);
    return complete(std::move(node), toString(scalar.anchor), 1, 0, mark);
  }

  std::optional<utils::Error> alias(const std::string& anchor, const yaml_mark_t& mark) {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      bool open = std::any_of(open_.begin(), open_.end(),
                              [&](const Open& o) { return o.anchor == anchor; });
      return errorAt(mark, open ? "anchor value contains itself" : "found undefined alias");
    }
    if (depth() + it->second.height > kMaxNestingDepth) return tooDeep(mark);
    return add(it->second.node, it->second.weight, it->second.height, mark);
  }

  std::optional<utils::Error> open(Kind kind, std::string tag, std::string anchor,
                                   const yaml_mark_t& mark) {
    // Checked before the collection is added, so a deep text never grows
    // the tree past the bound.
    if (depth() + 1 > kMaxNestingDepth) return tooDeep(mark);
    open_.push_back({newNode(kind, std::move(tag), mark), std::move(anchor), mark});
    return std::nullopt;
  }

  std::optional<utils::Error> close() {
    Open open = std::move(open_.back());
    open_.pop_back();
    return complete(std::move(open.node), open.anchor, open.weight, open.height, open.mark);
  }

  std::optional<utils::Error> complete(NodePtr node, const std::string& anchor,
                                       std::uint64_t weight, int height, const yaml_mark_t& mark) {
    // A later anchor of the same name replaces the earlier one.
    if (!anchor.empty()) anchors_[anchor] = {node, weight, height};
    return add(std::move(node), weight, height, mark);
  }

  std::optional<utils::Error> add(NodePtr node, std::uint64_t weight, int height,
                                  const yaml_mark_t& mark) {
    if (open_.empty()) {
      root_ = std::move(node);
      return std::nullopt;
    }
    Open& parent = open_.back();
    // Weights stay below the bound, so the sum cannot overflow.
    parent.weight += weight;
    if (parent.weight > kMaxExpandedNodes)
      return errorAt(mark, "document contains excessive aliasing");
    parent.height = std::max(parent.height, height + 1);
    parent.node->items.push_back(std::move(node));
    return std::nullopt;
  }

  std::vector<Open> open_;
  std::map<std::string, Anchored> anchors_;
  NodePtr root_;
};

utils::Result<NodePtr> parseFirstDocument(LineInput& input) {
  Parser parser(input);
  TreeBuilder builder;
  for (;;) {
    Event event;
    if (!parser.Next(event.event)) return utils::Unexpected(parser.Failure());
    switch (event.event.type) {
      case YAML_STREAM_END_EVENT:
        return NodePtr();
      case YAML_DOCUMENT_END_EVENT: {
        if (!event.event.data.document_end.implicit) return builder.root();
        // A document ended without "..." may have ended at a token that can
        // neither continue it nor begin another ("{port: 1} ]"). The parser
        // tells so only at the next event; an error further on, in the
        // directives of the next document, is no longer this one's.
        Event next;
        if (!parser.Next(next.event) && parser.FailedAt(event.event.start_mark)) {
          return utils::Unexpected(parser.Failure());
        }
        return builder.root();
      }
      default:
        if (auto error = builder.Add(event.event)) return utils::Unexpected(std::move(*error));
    }
  }
}

}  // namespace

utils::Result<NodePtr> ParseFirstDocument(std::istream& in) {
  LineInput input(in);
  return parseFirstDocument(input);
}

utils::Result<NodePtr> ParseFirstDocument(std::string_view contents) {
  LineInput input(contents);
  return parseFirstDocument(input);
}

}  // namespace yaml
