/*
 * Picks the handler for a request from the registered patterns, or makes one that redirects or
 * refuses. TryHandle fills two tables: exact_ holds every pattern, and subtrees_ repeats those
 * ending in "/". Find normalizes host and path, settles redirects, and only then searches, trying
 * the host's own patterns before the plain ones. Registration must be over before requests are
 * matched.
 */
#include "platform/http/router.h"

#include <algorithm>
#include <utility>

#include "platform/http/target.h"

namespace http {
namespace {

std::string stripHostPort(const std::string& host) {
  auto colon = host.rfind(':');
  if (colon == std::string::npos) return host;
  // "[::1]:80" gives "::1", but "[::1]" without a port comes back with its brackets, because its
  // last colon lies inside them.
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string::npos || close + 1 != colon) return host;
    return host.substr(1, close - 1);
  }
  // An unbracketed name with two colons is no host:port; leave it untouched.
  if (host.find(':') != colon) return host;
  return host.substr(0, colon);
}

std::string withQuery(const std::string& path, const std::string& raw_query) {
  // The path was percent-decoded, so it must be escaped again for a Location; the query is still
  // as sent and is appended unchanged.
  std::string url = EscapePath(path);
  if (!raw_query.empty()) url += "?" + raw_query;
  return url;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void badRequest(ResponseWriter& writer, const Request& request) {
  if (request.version >= 11) writer.Header().Set("Connection", "close");
  writer.WriteHeader(400);
}

}  // namespace

Handler RedirectHandler(std::string url, int status) {
  return [url = std::move(url), status](ResponseWriter& writer, const Request& request) {
    // Read before the type is set below: a Content-Type already chosen by the caller suppresses
    // both the default type and the page.
    bool had_type = writer.Header().Get("Content-Type").has_value();
    writer.Header().Set("Location", url);
    bool get = request.method == "GET";
    if (!had_type && (get || request.method == "HEAD")) {
      writer.Header().Set("Content-Type", "text/html; charset=utf-8");
    }
    writer.WriteHeader(status);
    // Only GET gets the small page; other methods have no use for it.
    if (!had_type && get) {
      writer.Write("<a href=\"" + htmlEscape(url) + "\">Moved Permanently</a>.\n\n");
    }
  };
}

utils::Status Router::TryHandle(std::string pattern, Handler handler, bool blocking) {
  if (pattern.empty()) return utils::MakeError("http: invalid pattern");
  if (!handler) return utils::MakeError("http: nil handler for {}", pattern);
  if (exact_.contains(pattern)) {
    return utils::MakeError("http: multiple registrations for {}", pattern);
  }
  Route route{std::move(handler), blocking};
  if (pattern.back() == '/') {
    // Inserting before the first shorter pattern keeps the list longest first: "/a/" goes between
    // "/a/b/" and "/". match relies on this order.
    auto at = std::find_if(subtrees_.begin(), subtrees_.end(),
                           [&](const auto& entry) { return entry.first.size() < pattern.size(); });
    subtrees_.insert(at, {pattern, route});
  }
  // Must come before the emplace, which moves pattern away.
  if (pattern.front() != '/') has_hosts_ = true;
  exact_.emplace(std::move(pattern), std::move(route));
  return utils::Ok();
}

// The pointer leads into the router's own tables, so it holds only while no route is added.
const Router::Route* Router::match(const std::string& path) const {
  if (auto it = exact_.find(path); it != exact_.end()) return &it->second;
  for (const auto& [pattern, route] : subtrees_) {
    if (path.starts_with(pattern)) return &route;
  }
  return nullptr;
}

bool Router::shouldRedirectToSlash(const std::string& host, const std::string& path) const {
  if (path.empty() || path.back() == '/') return false;
  std::string with_host = host + path;
  // A pattern registered for the path itself, with or without the host, rules out the redirect.
  if (exact_.contains(path) || exact_.contains(with_host)) return false;
  return exact_.contains(path + "/") || exact_.contains(with_host + "/");
}

Router::Route Router::Find(const Request& request) const {
  if (request.target == "*") return {badRequest, false};
  bool connect = request.method == "CONNECT";
  // CONNECT names an authority, not a path, so it is never cleaned.
  std::string host = connect ? request.host : stripHostPort(request.host);
  // A host with a slash in it is no host; joined to the path for matching
  // it would make the request read as a path it does not have.
  if (host.find('/') != std::string::npos) host.clear();
  std::string path = connect ? request.path : CleanPath(request.path);
  // Tested on the cleaned path and before the check for an unclean one, so a request needing both
  // changes gets a single redirect.
  if (shouldRedirectToSlash(host, path)) {
    return {RedirectHandler(withQuery(path + "/", request.raw_query), 301), false};
  }
  if (path != request.path) {
    return {RedirectHandler(withQuery(path, request.raw_query), 301), false};
  }
  // A host pattern wins even over a longer plain one: for that host "example.com/" beats "/a/b/".
  const Route* route = has_hosts_ ? match(host + path) : nullptr;
  if (route == nullptr) route = match(path);
  if (route == nullptr) return {NotFound, false};
  return *route;
}

}  // namespace http
