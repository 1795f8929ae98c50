// Validation of URIs given to the service.
#pragma once

#include <string_view>

#include "utils/error.h"

namespace utils {

// Returns success when `uri` parses as an HTTP request target and names the
// scheme "http" or "https" (in any case). Fails with "invalid URI format:
// <reason>" when it does not parse (control characters, a relative
// reference, a bad host, port or escape), or with "unsupported scheme:
// <scheme>" otherwise, the scheme being empty for an absolute path.
[[nodiscard]] Status ValidateURI(std::string_view uri);

} // namespace utils
