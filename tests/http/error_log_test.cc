#include "platform/http/error_log.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace http {
namespace {

// The log names where an error was reported, not the helper that formats it.
TEST(ReportError, HandsTheSinkTheMessageAndTheCallersPlace) {
  std::string message;
  std::string file;
  unsigned line = 0;
  SetErrorSink([&](std::string_view text, const std::source_location& where) {
    message = text;
    file = where.file_name();
    line = where.line();
  });
  const unsigned here = __LINE__ + 1;
  ReportErrorf("http: Accept error: {}; retrying in {}ms", "too many open files", 5);
  EXPECT_EQ(message, "http: Accept error: too many open files; retrying in 5ms");
  EXPECT_TRUE(file.ends_with("error_log_test.cc")) << file;
  EXPECT_EQ(line, here);
  ReportError("http: unexpected exception");
  EXPECT_EQ(line, here + 4);
  // Later tests in this binary keep the default: standard error.
  SetErrorSink([](std::string_view text, const std::source_location&) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  });
}

}  // namespace
}  // namespace http
