/*
 * Registers patterns on a Router and checks which handler a request finds, without a socket.
 * Route() does by hand what comes before and after the lookup: it parses the target into a
 * Request, calls Find() and runs the returned handler on a BufferedResponse. The handlers made by
 * Named() write their own name, so the body tells which pattern won. Redirects and error answers
 * come back through the same path, as handlers that Find() returns.
 */
#include "platform/http/router.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/http/target.h"

namespace http {
namespace {

// The name is captured by value, so the handler stays valid after the caller's string is gone.
Handler Named(std::string name) {
  return [name](ResponseWriter& writer, const Request&) { writer.Write(name); };
}

// Answer is what a request through the router gets.
struct Answer {
  int status;
  std::string location;
  std::string body;
};

// Runs one request through the router. `host` stands for the Host header and gives way to a host
// inside the target itself.
Answer Route(const Router& router, std::string target, std::string method = "GET",
             std::string host = "localhost:8080") {
  Request request;
  request.method = method;
  request.target = target;
  auto parsed = ParseTarget(target, method);
  EXPECT_TRUE(parsed) << target;
  request.raw_path = parsed->raw_path;
  request.path = parsed->path;
  request.raw_query = parsed->raw_query;
  request.host = parsed->host.empty() ? host : parsed->host;
  BufferedResponse response;
  router.Find(request).handler(response, request);
  return {response.status(), std::string(response.headers().Get("Location").value_or("")),
          response.body()};
}

// A pattern ending in a slash covers the subtree below it, and the longest match wins; without the
// slash it matches that path alone. So "/tree/deep/exact" finds "exact", while "/tree/deep/exact/"
// falls back to "deep" and "/metrics/" to "root".
TEST(Router, MatchesByTheRulesOfPatterns) {
  Router router;
  ASSERT_TRUE(router.TryHandle("/", Named("root")));
  ASSERT_TRUE(router.TryHandle("/metrics", Named("metrics")));
  ASSERT_TRUE(router.TryHandle("/favicon.ico", Named("icon")));
  ASSERT_TRUE(router.TryHandle("/tree/", Named("tree")));
  ASSERT_TRUE(router.TryHandle("/tree/deep/", Named("deep")));
  ASSERT_TRUE(router.TryHandle("/tree/deep/exact", Named("exact")));
  ASSERT_TRUE(router.TryHandle("example.com/", Named("host-root")));
  ASSERT_TRUE(router.TryHandle("example.com/metrics", Named("host-metrics")));
  // A pattern without a slash is accepted, but no case below may reach it: "never" is nobody's
  // expected body.
  ASSERT_TRUE(router.TryHandle("nohost", Named("never")));

  // The expected location is empty unless the answer is a redirect. The redirects here carry a
  // link in the body for GET, but an empty body for POST and HEAD.
  static const struct {
    const char* target;
    const char* method;
    const char* host;
    int status;
    const char* location;
    const char* body;
  } cases[] = {
      {"/metrics", "GET", "localhost:8080", 200, "", "metrics"},
      {"/metrics?x=1", "POST", "localhost:8080", 200, "", "metrics"},
      {"/metrics", "DELETE", "localhost", 200, "", "metrics"},
      {"/metrics/", "GET", "localhost:8080", 200, "", "root"},
      {"/other", "GET", "localhost:8080", 200, "", "root"},
      {"/favicon.ico", "GET", "localhost:8080", 200, "", "icon"},
      {"/tree/", "GET", "localhost:8080", 200, "", "tree"},
      {"/tree/a/b", "GET", "localhost:8080", 200, "", "tree"},
      {"/tree/deep/x", "GET", "localhost:8080", 200, "", "deep"},
      {"/tree/deep/exact", "GET", "localhost:8080", 200, "", "exact"},
      {"/tree/deep/exact/", "GET", "localhost:8080", 200, "", "deep"},
      // Host patterns win for their host only, with or without a port.
      {"/metrics", "GET", "example.com", 200, "", "host-metrics"},
      {"/metrics", "GET", "example.com:9000", 200, "", "host-metrics"},
      {"/anything", "GET", "example.com", 200, "", "host-root"},
      {"http://example.com/metrics", "GET", "localhost", 200, "", "host-metrics"},
      {"/metrics", "GET", "other.com", 200, "", "metrics"},
      // A Host with a slash names no host: joined to the path it would read
      // as another path ("/tree" + "/x" inside the "/tree/" subtree).
      {"/x", "GET", "/tree", 200, "", "root"},
      {"/metrics", "GET", "example.com/x", 200, "", "metrics"},
      // Unclean paths are redirected, keeping the query.
      {"//metrics", "GET", "localhost:8080", 301, "/metrics",
       "<a href=\"/metrics\">Moved Permanently</a>.\n\n"},
      {"//metrics?a=1&b=2", "POST", "localhost:8080", 301, "/metrics?a=1&b=2", ""},
      {"/tree/../metrics", "HEAD", "localhost:8080", 301, "/metrics", ""},
      {"/./metrics", "GET", "localhost:8080", 301, "/metrics",
       "<a href=\"/metrics\">Moved Permanently</a>.\n\n"},
      {"/a%20b//c", "GET", "localhost:8080", 301, "/a%20b/c",
       "<a href=\"/a%20b/c\">Moved Permanently</a>.\n\n"},
      {"/tree//x/", "GET", "localhost:8080", 301, "/tree/x/",
       "<a href=\"/tree/x/\">Moved Permanently</a>.\n\n"},
      // A subtree without its exact path sends the bare path to the subtree.
      {"/tree", "GET", "localhost:8080", 301, "/tree/",
       "<a href=\"/tree/\">Moved Permanently</a>.\n\n"},
      {"/tree?q=1", "GET", "localhost:8080", 301, "/tree/?q=1",
       "<a href=\"/tree/?q=1\">Moved Permanently</a>.\n\n"},
      {"/tree/deep", "GET", "localhost:8080", 301, "/tree/deep/",
       "<a href=\"/tree/deep/\">Moved Permanently</a>.\n\n"},
      // CONNECT is never cleaned.
      {"//metrics", "CONNECT", "localhost:8080", 200, "", "root"},
  };
  // The messages join host and target, so a failing row can be told from others with the same
  // path.
  for (const auto& c : cases) {
    auto answer = Route(router, c.target, c.method, c.host);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.host << c.target;
    EXPECT_EQ(answer.location, c.location) << c.method << " " << c.host << c.target;
    EXPECT_EQ(answer.body, c.body) << c.method << " " << c.host << c.target;
  }
}

TEST(Router, AnswersNotFoundWithoutAMatch) {
  Router router;
  ASSERT_TRUE(router.TryHandle("/metrics", Named("metrics")));
  ASSERT_TRUE(router.TryHandle("metrics", Named("never")));
  // With no "/" pattern to catch the rest, near misses of an exact pattern must end in 404.
  for (const char* target : {"/", "/metrics/", "/metricsx", "/metrics/x"}) {
    auto answer = Route(router, target);
    EXPECT_EQ(answer.status, 404) << target;
    EXPECT_EQ(answer.body, "404 page not found\n") << target;
  }
  Router bare;
  ASSERT_TRUE(bare.TryHandle("metrics", Named("never")));
  ASSERT_TRUE(bare.TryHandle("/", [](ResponseWriter& writer, const Request& request) {
    // "/" matches every path that nothing else takes, so a handler meant for the landing page
    // alone has to turn the others away itself.
    if (request.path != "/") return NotFound(writer, request);
    writer.Write("landing");
  }));
  // The pattern "metrics" does not serve "/metrics": the request lands in the "/" handler, which
  // refuses it.
  EXPECT_EQ(Route(bare, "/metrics").status, 404);
  EXPECT_EQ(Route(bare, "/").body, "landing");
}

TEST(Router, AnswersBadRequestForTheAsteriskTarget) {
  Router router;
  ASSERT_TRUE(router.TryHandle("/", Named("root")));
  // "*" is a valid target for OPTIONS but names no path, so even the "/" pattern must not serve
  // it.
  auto answer = Route(router, "*", "OPTIONS");
  EXPECT_EQ(answer.status, 400);
}

TEST(Router, ReportsWhetherTheMatchedRouteBlocks) {
  Router router;
  ASSERT_TRUE(router.TryHandle("/", Named("root")));
  ASSERT_TRUE(router.TryHandle("/metrics", Named("metrics"), /*blocking=*/true));
  Request request;
  request.method = "GET";
  // The request is built without ParseTarget, so the three forms of the path have to be set
  // together.
  request.target = request.raw_path = request.path = "/metrics";
  EXPECT_TRUE(router.Find(request).blocking);
  request.target = request.raw_path = request.path = "/";
  EXPECT_FALSE(router.Find(request).blocking);
  // A redirect never blocks, even towards a blocking route.
  request.target = request.raw_path = request.path = "//metrics";
  EXPECT_FALSE(router.Find(request).blocking);
}

// A refused registration must report an error and leave the routes made before it as they were.
TEST(Router, RefusesEmptyAndRepeatedPatterns) {
  Router router;
  ASSERT_TRUE(router.TryHandle("/", Named("root")));
  ASSERT_TRUE(router.TryHandle("/metrics", Named("metrics")));
  static const struct {
    const char* pattern;
    const char* message;
  } errors[] = {
      {"", "http: invalid pattern"},
      {"/", "http: multiple registrations for /"},
      {"/metrics", "http: multiple registrations for /metrics"},
  };
  // The table runs against the router filled above: "/" and "/metrics" fail because they are
  // taken, the empty pattern on its own account.
  for (const auto& e : errors) {
    auto status = router.TryHandle(e.pattern, Named("again"));
    ASSERT_FALSE(status) << e.pattern;
    EXPECT_EQ(status.error().message(), e.message);
  }
  // "/x" is valid and still free, so the refusal can only come from the null handler.
  EXPECT_FALSE(router.TryHandle("/x", nullptr));
  // The first registration still answers.
  EXPECT_EQ(Route(router, "/metrics").body, "metrics");
}

}  // namespace
}  // namespace http
