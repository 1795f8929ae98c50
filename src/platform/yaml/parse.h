// Parsing the first document of a YAML text into a node tree.
#pragma once

#include <istream>
#include <string_view>

#include "platform/yaml/node.h"
#include "utils/error.h"

namespace yaml {

// Parses the first document of `in`, reading it as a stream, and returns
// its root; later documents are neither read nor checked. Returns a null
// pointer when the input holds no document (empty, or only comments).
// Fails with "yaml: line N: <reason>" on a syntax error.
[[nodiscard]] utils::Result<NodePtr> ParseFirstDocument(std::istream& in);

// Parses the first document of `contents`, as above.
[[nodiscard]] utils::Result<NodePtr> ParseFirstDocument(std::string_view contents);

}  // namespace yaml
