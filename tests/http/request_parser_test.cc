/*
 * Feeds literal request headers to a RequestParser and compares what CheckHost and RefuseFraming
 * say of them with tables of expected answers. Both are asked only once the header is complete, so
 * their tests go through parseHead first, with a new parser for each message. EmptyLinesBefore and
 * HoldsBareLf take raw bytes and need no parser.
 */
#include "platform/http/request_parser.h"

#include <string>

#include <gtest/gtest.h>

namespace http {
namespace {

// Parses `head`, a whole request header, into `parser`.
void parseHead(RequestParser& parser, std::string_view head) {
  beast::error_code error;
  // Without eager parsing, put stops after the header, so a POST can be checked here although no
  // body follows it.
  parser.eager(false);
  parser.put(asio::buffer(head.data(), head.size()), error);
  // A fatal assertion leaves only this helper; the calling test goes on with the parser as it then
  // stands.
  ASSERT_FALSE(error) << error.message() << " in " << head;
  ASSERT_TRUE(parser.is_header_done()) << head;
}

TEST(CheckHost, AcceptsHostsAndPortsAndRefusesTheRest) {
  static const struct {
    const char* fields;
    const char* error;  // empty when the request is taken
  } cases[] = {
      {"Host: t\r\n", ""},
      {"Host: exporter.example:9605\r\n", ""},
      {"Host: 127.0.0.1:9605\r\n", ""},
      {"Host: [::1]\r\n", ""},
      {"Host: [::ffff:127.0.0.1]:9605\r\n", ""},
      {"Host: [v1.fe80::a+b]\r\n", ""},
      {"Host: a-b_c~!$&'()*+;=%41\r\n", ""},
      // No authority, no port digits: both allowed by the URI syntax.
      {"Host:\r\n", ""},
      {"Host: t:\r\n", ""},
      {"", "missing required Host header"},
      {"Host: t\r\nHost: t\r\n", "too many Host headers"},
      {"Host: t\r\nhost: u\r\n", "too many Host headers"},
      {"Host: a, b\r\n", "malformed Host header"},
      {"Host: a,\r\n", "malformed Host header"},
      {"Host: a b\r\n", "malformed Host header"},
      {"Host: a/b\r\n", "malformed Host header"},
      {"Host: user@t\r\n", "malformed Host header"},
      {"Host: t:8a\r\n", "malformed Host header"},
      {"Host: t:1:2\r\n", "malformed Host header"},
      {"Host: a%zz\r\n", "malformed Host header"},
      {"Host: a%4\r\n", "malformed Host header"},
      {"Host: \xc3\xa9t\xc3\xa9\r\n", "malformed Host header"},
      {"Host: ::1\r\n", "malformed Host header"},
      {"Host: [::1\r\n", "malformed Host header"},
      {"Host: [::1]x\r\n", "malformed Host header"},
      {"Host: [::1]:x\r\n", "malformed Host header"},
      {"Host: [127.0.0.1]\r\n", "malformed Host header"},
      {"Host: [fe80::1%25eth0]\r\n", "malformed Host header"},
      {"Host: [::g]\r\n", "malformed Host header"},
      {"Host: []\r\n", "malformed Host header"},
      {"Host: [v.a]\r\n", "malformed Host header"},
      {"Host: [v1.]\r\n", "malformed Host header"},
      {"Host: [vz.a]\r\n", "malformed Host header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    RequestParser parser;
    // The last CRLF is the empty line that ends the header, so a case lists only whole field lines
    // and may list none.
    parseHead(parser, std::string("GET / HTTP/1.1\r\n") + c.fields + "\r\n");
    auto checked = CheckHost(parser);
    EXPECT_EQ(checked ? "" : checked.error().message(), c.error);
  }
}

// HTTP/1.0 does not require a Host field, but two of them are as ambiguous there as in HTTP/1.1.
TEST(CheckHost, LetsHttp10GoWithoutHostButNotWithTwo) {
  RequestParser without;
  parseHead(without, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(CheckHost(without));

  RequestParser two;
  parseHead(two, "GET / HTTP/1.0\r\nHost: t\r\nHost: u\r\n\r\n");
  auto checked = CheckHost(two);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "too many Host headers");
}

// The last coding decides between the refusals: unless it is chunked the answer is 400, and
// chunked after another coding gives 501. Names compare without case, empty list elements are
// skipped, and two field lines count as one list.
TEST(RefuseFraming, ChunkedAloneGoesOnAndAnythingElseIsRefused) {
  static const struct {
    const char* fields;
    // 0 when the body may be read, otherwise the status to refuse the request with.
    unsigned status;
  } cases[] = {
      {"", 0},
      {"Transfer-Encoding: chunked\r\n", 0},
      {"Transfer-Encoding: Chunked\r\n", 0},
      {"Transfer-Encoding: , chunked,\r\n", 0},
      // The body's length cannot be known.
      {"Transfer-Encoding: gzip\r\n", 400},
      {"Transfer-Encoding: chunked, gzip\r\n", 400},
      {"Transfer-Encoding: chunked, chunked\r\n", 400},
      {"Transfer-Encoding: ,\r\n", 400},
      // Codings that are not implemented, chunked with parameters among them.
      {"Transfer-Encoding: gzip, chunked\r\n", 501},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
      {"Transfer-Encoding: chunked;x=1\r\n", 501},
      {"Transfer-Encoding: chunked ; x=1\r\n", 501},
      {"Transfer-Encoding: chunked;\r\n", 501},
      {"Transfer-Encoding: gzip;q=1, chunked\r\n", 501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    RequestParser parser;
    parseHead(parser, std::string("POST / HTTP/1.1\r\nHost: t\r\n") + c.fields + "\r\n");
    EXPECT_EQ(RefuseFraming(parser), c.status);
  }

  // The same field passes in HTTP/1.1; the older version alone makes it a 400.
  RequestParser http10;
  parseHead(http10, "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_EQ(RefuseFraming(http10), 400u);
}

// In "\r\n\n\r\n\nGET" the empty lines take 2 + 1 + 2 + 1 = 6 bytes. In "\r\n\r" only 2 count,
// because the LF that would complete the last CR has not come yet.
TEST(EmptyLinesBefore, CountsCrlfAndBareLfLinesButNotALoneCr) {
  static const struct {
    const char* bytes;
    // Bytes to skip, not the number of lines.
    std::size_t length;
  } cases[] = {
      {"", 0},       {"GET", 0}, {"\r\nGET", 2}, {"\nGET", 1},    {"\r\n\n\r\n\nGET", 6},
      {"\r\n\r", 2}, {"\r", 0},  {"\rGET", 0},   {" \r\nGET", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(EmptyLinesBefore(c.bytes), c.length) << c.bytes;
}

// An LF at the very start has no CR before it and so counts as bare, while a CR at the very end
// does not, since its LF may still follow.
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
