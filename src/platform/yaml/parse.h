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

// The deepest nesting of collections a document may have, an alias counting
// as deep as its anchor. A configuration nests two levels; the bound keeps
// every walk of the tree (the decoding recurses, and so does freeing it)
// far from the end of a thread's stack, whatever the file holds.
inline constexpr int kMaxNestingDepth = 100;

// Parses the first document of `in`, reading it as a stream, and returns
// its root; later documents are neither read nor checked, apart from the
// line that opens the next one. Returns a null pointer when the input holds
// no document (empty, or only comments). Fails with "yaml: line N: <the
// parser's problem>" on a syntax error or a byte that is no UTF-8 text,
// "yaml: line N: document contains excessive aliasing" past
// kMaxExpandedNodes, and "yaml: line N: document nested deeper than 100
// levels" past kMaxNestingDepth; the line is counted from 1. A stream that
// fails to read fails with "yaml: line N: input error".
[[nodiscard]] utils::Result<NodePtr> ParseFirstDocument(std::istream& in);

// Parses the first document of `contents`, as above.
[[nodiscard]] utils::Result<NodePtr> ParseFirstDocument(std::string_view contents);

}  // namespace yaml
