// Type errors met while decoding a document: collected, then reported at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/yaml/node.h"
#include "utils/error.h"

namespace yaml {

// TypeErrors collects one line per value that did not fit its field, in
// document order, so decoding can go on and assign everything that fits.
class TypeErrors {
 public:
  // Records that `node` could not be decoded into a field of type `type`.
  void Add(const Node& node, std::string_view type);
  // Records a value on `line` that has the right type but may not be used,
  // and why: "line N: <problem>".
  void AddProblem(int line, std::string_view problem);

  bool empty() const { return lines_.empty(); }
  std::size_t size() const { return lines_.size(); }

  // Returns success when nothing was recorded, else one error listing every
  // line under "yaml: unmarshal errors:".
  [[nodiscard]] utils::Status ToStatus() const;

 private:
  std::vector<std::string> lines_;
};

// Returns the value as a type error quotes it: whole up to ten characters,
// else its first seven and "...".
std::string QuoteValue(std::string_view value);

}  // namespace yaml
