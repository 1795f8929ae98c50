#include "server/page_template.h"

#include <algorithm>
#include <utility>

namespace server {
namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// Returns the field name of ".Name", or an empty view when `text` is not one.
std::string_view FieldName(std::string_view text) {
  if (text.size() < 2 || text.front() != '.') return {};
  const auto name = text.substr(1);
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  return plain ? name : std::string_view{};
}

int CountLines(std::string_view text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

utils::Result<Template> Template::Parse(std::string name, std::string_view text) {
  // Open ranges, innermost last; the root list sits at the bottom.
  std::vector<std::vector<Node>> stack(1);
  std::vector<Node> open_ranges;
  int line = 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto open = text.find(kOpen, pos);
    const auto literal = text.substr(pos, open == std::string_view::npos ? text.npos : open - pos);
    if (!literal.empty())
      stack.back().push_back({Node::Kind::kText, std::string(literal), line, {}});
    line += CountLines(literal);
    if (open == std::string_view::npos) break;

    const auto close = text.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) {
      return utils::MakeError("template: {}:{}: unclosed action", name, line);
    }
    const auto raw = text.substr(open + kOpen.size(), close - open - kOpen.size());
    const auto action = Trim(raw);
    if (const auto field = FieldName(action); !field.empty()) {
      stack.back().push_back({Node::Kind::kField, std::string(field), line, {}});
    } else if (action.starts_with("range ") && !FieldName(Trim(action.substr(6))).empty()) {
      open_ranges.push_back(
          {Node::Kind::kRange, std::string(FieldName(Trim(action.substr(6)))), line, {}});
      stack.emplace_back();
    } else if (action == "end") {
      if (open_ranges.empty())
        return utils::MakeError("template: {}:{}: unexpected {{{{end}}}}", name, line);
      Node range = std::move(open_ranges.back());
      open_ranges.pop_back();
      range.body = std::move(stack.back());
      stack.pop_back();
      stack.back().push_back(std::move(range));
    } else {
      return utils::MakeError("template: {}:{}: unsupported action \"{}\"", name, line, action);
    }
    line += CountLines(raw);
    pos = close + kClose.size();
  }
  if (!open_ranges.empty()) {
    return utils::MakeError("template: {}:{}: unexpected EOF, range has no {{{{end}}}}", name,
                            open_ranges.back().line);
  }
  return Template(std::move(name), std::move(stack.front()));
}

utils::Result<std::string> Template::Execute(const TemplateData& data) const {
  std::string out;
  if (auto status = executeNodes(nodes_, data, out); !status)
    return utils::Unexpected(status.error());
  return out;
}

utils::Status Template::executeNodes(const std::vector<Node>& nodes, const TemplateData& data,
                                     std::string& out) const {
  for (const auto& node : nodes) {
    switch (node.kind) {
      case Node::Kind::kText:
        out += node.value;
        break;
      case Node::Kind::kField: {
        const auto it = data.texts.find(node.value);
        if (it == data.texts.end()) {
          return utils::MakeError("template: {}:{}: can't evaluate field {}", name_, node.line,
                                  node.value);
        }
        out += it->second;
        break;
      }
      case Node::Kind::kRange: {
        const auto it = data.lists.find(node.value);
        if (it == data.lists.end()) {
          return utils::MakeError("template: {}:{}: range can't iterate over {}", name_, node.line,
                                  node.value);
        }
        for (const auto& entry : it->second) {
          if (auto status = executeNodes(node.body, entry, out); !status) return status;
        }
        break;
      }
    }
  }
  return utils::Ok();
}

}  // namespace server
