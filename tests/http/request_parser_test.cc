#include "platform/http/request_parser.h"

#include <string>

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(HoldsBareLf, FindsAnLfWithoutItsCr) {
  static const struct {
    const char* framing;
    bool bare;
  } cases[] = {
      {"", false},
      {"\r\n0\r\nX-T: a\r\n", false},
      {"\r\n0\r\nX-T: a\r", false},
      {"\r\n0\r\nX-T: a\r\n\tb", false},
      {"\r\n0\r\nX-T: a\n", true},
      {"\r\n0\nX-T", true},
      {"\n", true},
      {"5;a=b\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(HoldsBareLf(c.framing), c.bare) << c.framing;
}

}  // namespace
}  // namespace http
