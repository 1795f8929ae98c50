// Type errors met while decoding a document: collected, then reported at once.
#pragma once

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

  bool empty() const { return lines_.empty(); }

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
