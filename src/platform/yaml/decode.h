// Decoding the first document of a YAML text or stream into a record.
#pragma once

#include <istream>
#include <string_view>
#include <vector>

#include "platform/yaml/record.h"
#include "utils/error.h"

namespace yaml {

// Parses the whole first document of `contents`, then decodes it into
// `record`; a syntax error therefore assigns nothing. A text without any
// document changes nothing and succeeds; a null document empties every
// field. Fails with the syntax error ("yaml: line N: ...") or with the type
// errors ("yaml: unmarshal errors:\n  line N: cannot unmarshal ..."), after
// assigning every value that fits.
[[nodiscard]] utils::Status DecodeText(std::string_view contents, const Record& record);

// Decodes as DecodeText does and, when the text parses, appends to
// `unknown` the keys that `known` does not bind (FindUnknown); `known`
// may bind more than `record`, when two records share one file.
[[nodiscard]] utils::Status DecodeText(std::string_view contents, const Record& record,
                                       const Record& known, std::vector<UnknownKey>& unknown);

// Decodes the first document read from `in` as DecodeText does, except that
// a stream without any document fails with "EOF".
[[nodiscard]] utils::Status DecodeStream(std::istream& in, const Record& record);

}  // namespace yaml
