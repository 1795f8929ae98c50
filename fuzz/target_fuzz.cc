// Fuzzes request-target parsing, path cleaning and routing. The input is
// "<method>\n<target>\n<host>"; missing parts are empty.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http/router.h"
#include "platform/http/target.h"

namespace {

[[noreturn]] void fail(std::string_view subject, const char* what) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(subject.size()), subject.data());
  std::abort();
}

std::string_view nextLine(std::string_view& input) {
  std::size_t end = input.find('\n');
  std::string_view line = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

// Reports whether `path` is what cleaning produces: rooted, without empty,
// "." or ".." segments.
bool isClean(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find("//") != std::string_view::npos) return false;
  std::string framed = std::string(path) + "/";
  return framed.find("/./") == std::string::npos && framed.find("/../") == std::string::npos;
}

// The routes of the service, plus a subtree and a host route so every kind
// of pattern is matched. Each handler answers with its own pattern.
const http::Router& router() {
  static const http::Router* router = [] {
    auto* r = new http::Router();
    for (const char* pattern : {"/", "/metrics", "/favicon.ico", "/sub/", "/sub/deeper/",
                                "example.com/host/", "/only-slash/"}) {
      auto status = r->TryHandle(
          pattern, [pattern](http::ResponseWriter& w, const http::Request&) { w.Write(pattern); });
      if (!status) std::abort();
    }
    return r;
  }();
  return *router;
}

http::BufferedResponse serve(const http::Request& request) {
  http::BufferedResponse response;
  router().Find(request).handler(response, request);
  return response;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view method = nextLine(input);
  std::string_view target = nextLine(input);
  std::string_view host = input;

  // Cleaning holds for any bytes at all.
  std::string cleaned = http::CleanPath(target);
  if (!isClean(cleaned)) fail(target, "cleaned path is not clean");
  if (http::CleanPath(cleaned) != cleaned) fail(target, "cleaning is not idempotent");
  std::string escaped = http::EscapePath(target);
  for (char c : escaped) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F ||
        c == '?' || c == '#') {
      fail(target, "escaped path keeps a byte a URL cannot carry");
    }
  }
  if (!escaped.empty() && escaped.front() == '/') {
    auto reparsed = http::ParseTarget(escaped, "GET");
    if (!reparsed || reparsed->path != target) fail(target, "escaping does not round-trip");
  }

  // Routing sees only what an HTTP parser lets through: visible bytes.
  for (char c : std::string(method) + std::string(target) + std::string(host)) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return 0;
  }
  auto parsed = http::ParseTarget(target, method);
  if (!parsed) return 0;
  http::Request request;
  request.method = method;
  request.target = target;
  request.raw_path = parsed->raw_path;
  request.path = parsed->path;
  request.raw_query = parsed->raw_query;
  request.host = parsed->host.empty() ? std::string(host) : parsed->host;
  auto response = serve(request);

  if (response.status() == 301) {
    auto location = response.headers().Get("Location");
    if (!location) fail(target, "redirect without Location");
    for (char c : *location) {
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
        fail(*location, "Location carries a control byte");
    }
    // The redirect leads to a path that is served, not redirected again.
    auto next = http::ParseTarget(*location, "GET");
    if (!next) fail(*location, "Location cannot be parsed");
    if (!isClean(next->path)) fail(*location, "redirect to an unclean path");
    http::Request follow = request;
    follow.method = "GET";
    follow.target = std::string(*location);
    follow.raw_path = next->raw_path;
    follow.path = next->path;
    follow.raw_query = next->raw_query;
    if (serve(follow).status() == 301) fail(target, "redirect loop");
  } else if (response.status() == 200 && method != "CONNECT") {
    // A route answered: its pattern covers the path.
    const std::string& pattern = response.body();
    std::string_view path = request.path;
    std::string_view bare = pattern;
    if (pattern.front() != '/') bare.remove_prefix(pattern.find('/'));
    bool covers = bare.back() == '/' ? path.starts_with(bare) : path == bare;
    if (!covers) fail(target, "a route answered a path outside its pattern");
  }
  return 0;
}
