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
  std::string scheme;     // of an absolute-form target, lower-cased, else empty
  std::string host;       // authority of an absolute-form or CONNECT target, else empty
  std::string raw_path;   // path as sent
  std::string path;       // raw_path percent-decoded
  std::string raw_query;  // after "?", without it
};

// Parses a request-target: origin form ("/a?b"), absolute form, authority
// form (CONNECT only) or "*". An absolute form is a scheme (a letter, then
// letters, digits, "+", "-" or "."), a colon and a part that begins with
// "/"; after "//" comes the authority ("[userinfo@]host[:port]", the host
// a name or a bracketed IPv6 literal). Fails with "empty request target",
// "invalid control character in URL" (bytes below 0x20 and 0x7F),
// "missing protocol scheme" (a colon first), "invalid URI for request"
// (any other shape), "invalid userinfo", "missing ']' in host",
// "invalid port \":8a\" after host", "invalid character \" \" in host
// name", or "invalid URL escape \"%zz\"" in the path or host.
[[nodiscard]] utils::Result<Target> ParseTarget(std::string_view target, std::string_view method);

// Returns success when `uri` parses as a request target (as ParseTarget
// parses it for GET) with the scheme "http" or "https", in any case. Fails
// with "invalid URI format: parse \"<uri>\": <reason>" when it does not
// parse (the reason "empty url" for an empty text), or with
// "unsupported scheme: <scheme>" otherwise, the scheme being empty for an
// absolute path.
[[nodiscard]] utils::Status ValidateURI(std::string_view uri);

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
