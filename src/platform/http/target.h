// Request-target parsing, path cleaning and path escaping for routing.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace http {

// Target is a request-target split into the parts a router needs.
struct Target {
  std::string host;       // authority of an absolute-form or CONNECT target, else empty
  std::string raw_path;   // path as sent
  std::string path;       // raw_path percent-decoded
  std::string raw_query;  // after "?", without it
};

// Parses a request-target in origin form ("/a?b"), absolute form
// ("http://h/a"), authority form (CONNECT only) or "*". Fails on any other
// shape and on a malformed percent escape in the path.
[[nodiscard]] utils::Result<Target> ParseTarget(std::string_view target, std::string_view method);

// QueryParams are the name/value pairs of a query, in the order sent.
using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Splits `raw_query` at "&" into name/value pairs, each part percent-decoded
// with "+" read as a blank, as HTML forms and Prometheus encode them. A pair
// without "=" has an empty value; empty pairs are skipped. Fails with
// "invalid URL escape \"%zz\"" on a malformed escape.
[[nodiscard]] utils::Result<QueryParams> ParseQuery(std::string_view raw_query);

// Returns the canonical form of `path`: rooted, repeated slashes collapsed,
// "." and ".." resolved (never above the root), a trailing slash kept.
std::string CleanPath(std::string_view path);

// Returns `path` percent-encoded for use in a Location header, leaving the
// characters a path may carry as they are.
std::string EscapePath(std::string_view path);

}  // namespace http
