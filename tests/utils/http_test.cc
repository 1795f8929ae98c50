#include "utils/http.h"

#include <string>

#include <gtest/gtest.h>

namespace utils {
namespace {

TEST(ValidateURI, AcceptsHttpAndHttpsRequestTargets) {
  for (const char *uri :
       {"http://h/x", "HTTPS://h/x", "https://h",
        "http://user:pw@h:9100/metrics?a=b", "http://[::1]:8080/metrics",
        "http://h/%41b", "Http://127.0.0.1/"}) {
    Status status = ValidateURI(uri);
    EXPECT_TRUE(status) << uri << ": " << status.error().message();
  }
}

TEST(ValidateURI, RejectsOtherTargetsWithTheirReason) {
  static const struct {
    std::string uri;
    std::string message;
  } errors[] = {
      {"ftp://h/x", "unsupported scheme: ftp"},
      {"FTP://h/x", "unsupported scheme: ftp"},
      {"/metrics", "unsupported scheme: "},
      {"*", "unsupported scheme: "},
      {"relative",
       "invalid URI format: parse \"relative\": invalid URI for request"},
      {"", "invalid URI format: parse \"\": empty url"},
      {"http:foo",
       "invalid URI format: parse \"http:foo\": invalid URI for request"},
      {"://h/x",
       "invalid URI format: parse \"://h/x\": missing protocol scheme"},
      {"http://h/x\n", "invalid URI format: parse \"http://h/x\\x0a\": invalid "
                       "control character in URL"},
      {"http://h/\x7f", "invalid URI format: parse \"http://h/\\x7f\": invalid "
                        "control character in URL"},
      {"http://h:8a/x", "invalid URI format: parse \"http://h:8a/x\": invalid "
                        "port \":8a\" after host"},
      {"http://a b/x", "invalid URI format: parse \"http://a b/x\": invalid "
                       "character \" \" in host name"},
      {"http://[::1/x",
       "invalid URI format: parse \"http://[::1/x\": missing ']' in host"},
      {"http://h/%zz", "invalid URI format: parse \"http://h/%zz\": invalid "
                       "URL escape \"%zz\""},
      {"http://h/%4",
       "invalid URI format: parse \"http://h/%4\": invalid URL escape \"%4\""},
  };
  for (const auto &e : errors) {
    Status status = ValidateURI(e.uri);
    ASSERT_FALSE(status) << e.uri;
    EXPECT_EQ(status.error().message(), e.message) << e.uri;
  }
}

} // namespace
} // namespace utils
