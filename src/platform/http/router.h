// The request router: path patterns, path cleaning and redirects.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/http/message.h"
#include "utils/error.h"

namespace http {

// Router sends each request to the handler of the longest matching pattern.
// A pattern ending in "/" covers its subtree, any other matches one path
// exactly; a pattern not beginning with "/" is a host followed by a path and
// matches only requests for that host. Paths are cleaned first and a request
// for an unclean path is redirected (301) to the clean one, keeping the
// query; "/x" is redirected to "/x/" when only "/x/" is registered. Methods
// and the query play no part. Without a match the answer is NotFound.
//
// Thread safety: register every route before serving; afterwards the router
// is only read and may be used from any number of threads.
class Router {
 public:
  // Route is what answers one request.
  struct Route {
    Handler handler;
    bool blocking = false;  // true: the handler may wait long and must not run on an I/O thread
  };

  // Registers `handler` for `pattern`. Fails for an empty pattern, a missing
  // handler, or a pattern already registered; the router is then unchanged.
  [[nodiscard]] utils::Status TryHandle(std::string pattern, Handler handler,
                                        bool blocking = false);

  // Returns the route that answers `request`: a registered handler, a
  // redirect, a 400 for the "*" target, or NotFound. Never blocking unless
  // the registered handler is.
  Route Find(const Request& request) const;

 private:
  const Route* match(const std::string& path) const;
  bool shouldRedirectToSlash(const std::string& host, const std::string& path) const;

  std::map<std::string, Route, std::less<>> exact_;
  std::vector<std::pair<std::string, Route>> subtrees_;  // longest pattern first
  bool has_hosts_ = false;
};

// Returns a handler that answers with `status` and a Location of `url`.
Handler RedirectHandler(std::string url, int status);

}  // namespace http
