// The YAML node tree: one parsed document in the layer's own types.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace yaml {

struct Node;
// Nodes are shared so that an alias and its anchor point at one node.
using NodePtr = std::shared_ptr<const Node>;

enum class Kind { kNull, kScalar, kSequence, kMapping };

// Node is one value of a document. A mapping keeps its entries in document
// order, duplicates included, as alternating keys and values in `items`.
struct Node {
  Kind kind = Kind::kNull;
  // Holds the explicit tag in short form ("!!str", "!local"); empty when the
  // value carries none. Quoted and block scalars hold "!".
  std::string tag;
  std::string value;  // scalar text as written, without quotes
  int line = 0;       // counted from 1
  std::vector<NodePtr> items;
};

}  // namespace yaml
