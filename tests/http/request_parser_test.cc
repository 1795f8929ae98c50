#include "platform/http/request_parser.h"

#include <string>

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(EmptyLinesBefore, CountsCrlfAndBareLfLinesButNotALoneCr) {
  static const struct {
    const char* bytes;
    std::size_t length;
  } cases[] = {
      {"", 0},       {"GET", 0}, {"\r\nGET", 2}, {"\nGET", 1},    {"\r\n\n\r\n\nGET", 6},
      {"\r\n\r", 2}, {"\r", 0},  {"\rGET", 0},   {" \r\nGET", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(EmptyLinesBefore(c.bytes), c.length) << c.bytes;
}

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
