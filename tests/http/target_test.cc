/*
 * Checks the request-target parser, path cleaner, path escaper, query splitter and URI validator
 * through tables of inputs and exact expected results. The tests call each function directly with
 * literal text and share no state, so they can run in any order. Failure rows mostly compare the
 * whole message, so rewording an error in the library breaks them. ValidateURI puts a parse
 * failure behind a prefix that quotes the input, while a target that parses with the wrong scheme
 * gets a message of its own.
 */
#include "platform/http/target.h"

#include <string>

#include <gtest/gtest.h>

namespace http {
namespace {

// A ".." above the root is dropped, so "/../../x" gives "/x". A trailing slash survives, as in
// "/a/b/../" giving "/a/", but a final dot segment leaves none, so "/a/b/.." gives "/a". Three
// dots are an ordinary name.
TEST(CleanPath, Cases) {
  static const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"metrics", "/metrics"},
      {"//metrics", "/metrics"},
      {"/a//b///c", "/a/b/c"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../../x", "/x"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/.", "/a"},
      {"/a/b/", "/a/b/"},
      {"/a//", "/a/"},
      {"/..", "/"},
      {"/./", "/"},
      {"/a/...", "/a/..."},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(ParseTarget, SplitsAndDecodes) {
  static const struct {
    const char* target;
    // The method changes how the text is read: under CONNECT, "example.com:443" is a host and port
    // with no path.
    const char* method;
    // Keeps the port and any user information, as in "u:p@[::1]:8080". It is empty for a target
    // that starts with a slash, so "//twice/x" is all path and names no host.
    const char* host;
    const char* raw_path;
    // Decoded from raw_path, so "/a%2Fb" becomes "/a/b" and an encoded slash can no longer be told
    // from a real one here.
    const char* path;
    // Everything after the first question mark, still encoded: "/a?b?c" gives "b?c". A lone
    // trailing "?" gives the same empty text as no query.
    const char* query;
  } cases[] = {
      {"/metrics", "GET", "", "/metrics", "/metrics", ""},
      {"/a%20b?x=1&y", "GET", "", "/a%20b", "/a b", "x=1&y"},
      {"/a?b?c", "GET", "", "/a", "/a", "b?c"},
      {"http://example.com:80/m?q", "GET", "example.com:80", "/m", "/m", "q"},
      {"http://example.com", "GET", "example.com", "", "", ""},
      {"example.com:443", "CONNECT", "example.com:443", "", "", ""},
      {"*", "OPTIONS", "", "*", "*", ""},
      {"HTTP://u:p@[::1]:8080/a%2Fb?", "GET", "u:p@[::1]:8080", "/a%2Fb", "/a/b", ""},
      {"http:/no-authority", "GET", "", "/no-authority", "/no-authority", ""},
      {"//twice/x", "GET", "", "//twice/x", "//twice/x", ""},
      {"/a:b", "GET", "", "/a:b", "/a:b", ""},
  };
  for (const auto& c : cases) {
    auto target = ParseTarget(c.target, c.method);
    // Stops the test here on a failure, because the next lines dereference the result.
    ASSERT_TRUE(target) << c.target << ": " << target.error().message();
    EXPECT_EQ(target->host, c.host) << c.target;
    EXPECT_EQ(target->raw_path, c.raw_path) << c.target;
    EXPECT_EQ(target->path, c.path) << c.target;
    EXPECT_EQ(target->raw_query, c.query) << c.target;
  }
  static const struct {
    const char* target;
    const char* message;
  } errors[] = {
      {"", "empty request target"},
      {"metrics", "invalid URI for request"},
      {"/a%zzb", "invalid URL escape \"%zz\""},
      {"/a%2", "invalid URL escape \"%2\""},
      {"/a\tb", "invalid control character in URL"},
      {"://h/x", "missing protocol scheme"},
      {"http:x", "invalid URI for request"},
      {"1http://h/x", "invalid URI for request"},
      {"http://h:80a/x", "invalid port \":80a\" after host"},
      {"http://[::1]x/", "invalid port \"x\" after host"},
      {"http://u\"@h/", "invalid userinfo"},
      {"http://h%zz/", "invalid URL escape \"%zz\""},
  };
  for (const auto& e : errors) {
    auto target = ParseTarget(e.target, "GET");
    ASSERT_FALSE(target) << e.target;
    EXPECT_EQ(target.error().message(), e.message);
  }
  // Stands apart from the table because that loop passes GET for each row. A service name is
  // refused as a port even under CONNECT.
  EXPECT_EQ(ParseTarget("example.com:https", "CONNECT").error().message(),
            "invalid port \":https\" after host");
}

// Only the absolute form carries a scheme. Under CONNECT the "h" in "h:443" is a host, so the
// scheme stays empty.
TEST(ParseTarget, LowerCasesTheSchemeOfAnAbsoluteForm) {
  EXPECT_EQ(ParseTarget("HTTPS://h/x", "GET")->scheme, "https");
  EXPECT_EQ(ParseTarget("svn+SSH://h/x", "GET")->scheme, "svn+ssh");
  EXPECT_EQ(ParseTarget("/x", "GET")->scheme, "");
  EXPECT_EQ(ParseTarget("h:443", "CONNECT")->scheme, "");
}

TEST(ValidateURI, AcceptsHttpAndHttpsRequestTargets) {
  for (const char* uri :
       {"http://h/x", "HTTPS://h/x", "https://h", "http://user:pw@h:9100/metrics?a=b",
        "http://[::1]:8080/metrics", "http://h/%41b", "Http://127.0.0.1/"}) {
    utils::Status status = ValidateURI(uri);
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a success.
    EXPECT_TRUE(status) << uri << ": " << status.error().message();
  }
}

// "/metrics" and "*" parse but have no scheme, so nothing follows the colon in their message.
// Inside the quoted input, a line feed appears as \x0a, a quote gets a backslash and the byte 0xff
// appears as \xff.
TEST(ValidateURI, RejectsOtherTargetsWithTheirReason) {
  static const struct {
    std::string uri;
    std::string message;
  } errors[] = {
      {"ftp://h/x", "unsupported scheme: ftp"},
      {"FTP://h/x", "unsupported scheme: ftp"},
      {"/metrics", "unsupported scheme: "},
      {"*", "unsupported scheme: "},
      {"relative", "invalid URI format: parse \"relative\": invalid URI for request"},
      {"", "invalid URI format: parse \"\": empty url"},
      {"http:foo", "invalid URI format: parse \"http:foo\": invalid URI for request"},
      {"://h/x", "invalid URI format: parse \"://h/x\": missing protocol scheme"},
      {"http://h/x\n",
       "invalid URI format: parse \"http://h/x\\x0a\": invalid control character in URL"},
      {"http://h/\x7f",
       "invalid URI format: parse \"http://h/\\x7f\": invalid control character in URL"},
      {"http://h:8a/x",
       "invalid URI format: parse \"http://h:8a/x\": invalid port \":8a\" after host"},
      {"http://a b/x",
       "invalid URI format: parse \"http://a b/x\": invalid character \" \" in host name"},
      {"http://[::1/x", "invalid URI format: parse \"http://[::1/x\": missing ']' in host"},
      {"http://h/%zz", "invalid URI format: parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://h/%4", "invalid URI format: parse \"http://h/%4\": invalid URL escape \"%4\""},
      {"ftp://h/\"\xff", "unsupported scheme: ftp"},
      {"http://h/\"%zz\xff",
       R"(invalid URI format: parse "http://h/\"%zz\xff": invalid URL escape "%zz")"},
  };
  for (const auto& e : errors) {
    utils::Status status = ValidateURI(e.uri);
    ASSERT_FALSE(status) << e.uri;
    EXPECT_EQ(status.error().message(), e.message) << e.uri;
  }
}

TEST(EscapePath, KeepsPathCharactersAndEncodesTheRest) {
  // The percent sign is encoded too, "%f" becoming "%25f", so escaping an already escaped path
  // would encode it twice.
  EXPECT_EQ(EscapePath("/a b/c?d#e%f"), "/a%20b/c%3Fd%23e%25f");
  EXPECT_EQ(EscapePath("/$&+,:;=@-_.~"), "/$&+,:;=@-_.~");
  // Characters outside ASCII are encoded byte by byte with upper-case digits.
  EXPECT_EQ(EscapePath("/\xc3\xa9"), "/%C3%A9");
}

// Splitting comes before decoding, so the encoded "&" in "t=%2B%26" stays inside the value. Only
// the first "=" separates key from value, empty pieces between ampersands are skipped, and
// repeated keys are kept.
TEST(ParseQuery, SplitsPairsInOrderAndDecodesEachPart) {
  static const struct {
    const char* raw;
    QueryParams want;
  } cases[] = {
      {"target=127.0.0.1&target=%3A%3A1", {{"target", "127.0.0.1"}, {"target", "::1"}}},
      {"target=a+b&x%20y=1", {{"target", "a b"}, {"x y", "1"}}},
      {"target=&flag&&=v", {{"target", ""}, {"flag", ""}, {"", "v"}}},
      {"t=a=b", {{"t", "a=b"}}},
      {"t=%2B%26", {{"t", "+&"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto got = ParseQuery(c.raw);
    ASSERT_TRUE(got) << c.raw;
    EXPECT_EQ(*got, c.want) << c.raw;
  }
  // One bad escape, in a key or a value, fails the whole query.
  for (const char* bad : {"target=%zz", "target=%4", "%=x"}) {
    EXPECT_FALSE(ParseQuery(bad)) << bad;
  }
  EXPECT_EQ(ParseQuery("a=1&target=%g1").error().message(), "invalid URL escape \"%g1\"");
}

}  // namespace
}  // namespace http
