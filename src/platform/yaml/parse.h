// Parsing the first document of a YAML text into a node tree.
#pragma once

#include <cstdint>
#include <istream>
#include <string_view>

#include "platform/yaml/node.h"
#include "utils/error.h"

namespace yaml {

// The most nodes that a walk of one document may meet, counting the nodes
// of an anchor again at each alias of it. Far above what a configuration
// file of the largest size read holds without aliases, it refuses the few
// hundred bytes of nested aliases that would expand to billions.
inline constexpr std::uint64_t kMaxExpandedNodes = 10'000'000;

// Parses the first document of `in`, reading it as a stream, and returns
// its root; later documents are neither read nor checked. Returns a null
// pointer when the input holds no document (empty, or only comments).
// Fails with "yaml: line N: <reason>" on a syntax error, and with
// "yaml: line N: document contains excessive aliasing" past
// kMaxExpandedNodes.
[[nodiscard]] utils::Result<NodePtr> ParseFirstDocument(std::istream& in);

// Parses the first document of `contents`, as above.
[[nodiscard]] utils::Result<NodePtr> ParseFirstDocument(std::string_view contents);

}  // namespace yaml
