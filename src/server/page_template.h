// A minimal text template engine: fields and ranges, values inserted unescaped.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace server {

// TemplateData is the record a template reads: named texts and named lists
// of nested records.
struct TemplateData {
  std::map<std::string, std::string, std::less<>> texts;
  std::map<std::string, std::vector<TemplateData>, std::less<>> lists;
};

// Template is a parsed template. It knows three actions: "{{.Field}}"
// inserts a text field exactly as given (no HTML escaping, since the values
// are the service's own), "{{range .Field}}" repeats its body once per
// entry of a list field with that entry as the record, and "{{end}}" closes
// the range. Everything outside actions passes through unchanged.
// Thread-safe after Parse: Execute only reads.
class Template {
 public:
  // Parses `text` under `name`. Fails with "template: <name>:<line>: <what>"
  // for an unclosed action, an unknown action, a stray {{end}} or a range
  // without its {{end}}.
  [[nodiscard]] static utils::Result<Template> Parse(std::string name, std::string_view text);

  // Returns the text for `data`. Fails with "template: <name>:<line>: ..."
  // when a field is missing or of the wrong kind.
  [[nodiscard]] utils::Result<std::string> Execute(const TemplateData& data) const;

  struct Node {
    enum class Kind { kText, kField, kRange };
    Kind kind;
    std::string value;  // the text, or the field name
    int line;
    std::vector<Node> body;  // of a range
  };

 private:
  Template(std::string name, std::vector<Node> nodes)
      : name_(std::move(name)), nodes_(std::move(nodes)) {}

  [[nodiscard]] utils::Status executeNodes(const std::vector<Node>& nodes, const TemplateData& data,
                                           std::string& out) const;

  std::string name_;
  std::vector<Node> nodes_;
};

}  // namespace server
