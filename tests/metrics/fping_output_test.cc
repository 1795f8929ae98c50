/*
 * Feeds fixed fping text to parseFpingOutput and compares either the whole result map or the exact
 * error text. The first table pins how one line is cut into a key and its counts, and what happens
 * with repeated keys and skipped lines. The other two tables meet at the length limit: a line of
 * 65535 bytes is read, one of 65536 fails the whole call. Every row holds its own input, so no row
 * depends on another.
 */
#include "metrics/fping_output.h"

#include <string>

#include <gtest/gtest.h>

namespace metrics {
namespace {

const char kTooLong[] = "scanner error: line longer than 65535 bytes";

// The numbers in a row are Sent, Lost, RTTCount and RTTSum. In "router1 : 0.50 0.25 -" the colon
// right after the key is skipped, leaving three fields: two latencies summing to 0.75 and one "-"
// for a loss, hence {3, 1, 2, 0.75}. A field that is neither a number nor "-" still counts as
// sent, so Sent can exceed Lost plus RTTCount.
TEST(ParseFpingOutput, CountsTheFieldsOfEachLine) {
  static const struct {
    const char* name;
    std::string output;
    FpingResult want;
  } cases[] = {
      {"separator is not a probe", "router1 : 0.50 0.25 -\n", {{"router1", {3, 1, 2, 0.75}}}},
      {"all lost", "router2 : - - -\n", {{"router2", {3, 3, 0, 0}}}},
      {"padded key, as fping prints it", "::1       : 0.50 0.25 -\n", {{"::1", {3, 1, 2, 0.75}}}},
      {"two fields", "router1 0.5\n", {{"router1", {1, 0, 1, 0.5}}}},
      {"two fields with a separator", "router1 :\n", {{"router1", {0, 0, 0, 0}}}},
      {"colon later counts", "router1 0.5 : -\n", {{"router1", {3, 1, 1, 0.5}}}},
      {"lone colon key", ": : 1\n", {{":", {1, 0, 1, 1}}}},
      {"diagnostic line", "ICMP Host Unreachable from\n", {{"ICMP", {3, 0, 0, 0}}}},
      {"not numbers", "h : 12ms 1,5 -- 1e400 0x\n", {{"h", {5, 0, 0, 0}}}},
      {"number forms", "h : -1.5 +2 .5 1e2 5.\n", {{"h", {5, 0, 5, 106}}}},
      {"overflow with a negative exponent is no latency",
       "h : 1" + std::string(400, '0') + "e-5 1e-400\n",
       {{"h", {2, 0, 1, 0}}}},
      {"spaces anywhere", "  h   :   1   -  \n", {{"h", {2, 1, 1, 1}}}},
      {"sums in order", "h : 0.1 0.2 0.3\n", {{"h", {3, 0, 3, 0.1 + 0.2 + 0.3}}}},
      {"fifteen digits",
       "h : 12345678.9012345 0.00000000000001\n",
       {{"h", {2, 0, 2, 12345678.9012345 + 0.00000000000001}}}},
      {"sixteen digits",
       "h : 1234567890123456 0.1234567890123456\n",
       {{"h", {2, 0, 2, 1234567890123456.0 + 0.1234567890123456}}}},
      {"dashes within a field", "h : 1- -1 --\n", {{"h", {3, 0, 1, -1}}}},
      {"later line replaces", "h : 1 2 3\nh : - -\n", {{"h", {2, 2, 0, 0}}}},
      {"keys kept apart", "a : 1\nb : -\n", {{"a", {1, 0, 1, 1}}, {"b", {1, 1, 0, 0}}}},
      {"no final line feed", "a : 1\nb : 2", {{"a", {1, 0, 1, 1}}, {"b", {1, 0, 1, 2}}}},
      {"carriage returns", "a : 1 2\r\n\r\n", {{"a", {2, 0, 2, 3}}}},
      {"every ASCII white space splits", "a\t:\v1\f2 \r3\n", {{"a", {3, 0, 3, 6}}}},
      {"skipped lines", "\n \t \nsingle\n  word  \n", {}},
      {"empty output", "", {}},
      {"unicode white space splits",
       "h\xc2\xa0:\xe3\x80\x80"
       "1.5\xe2\x80\x83-\xc2\x85"
       "2\n",
       {{"h", {3, 1, 2, 3.5}}}},
      {"invalid UTF-8 stays in its field", "h\xff : \xa0 1\n", {{"h\xff", {2, 0, 1, 1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseFpingOutput(c.output);
    // Stops the test at a failed row, since the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Sums are compared bit for bit, so latencies must be added in field order: 0.1 + 0.2 + 0.3
    // gives 0.6000000000000001, not 0.6.
    EXPECT_EQ(*got, c.want);
  }
}

// Returns a result line of exactly `bytes` bytes, padded with trailing blanks.
std::string LineOf(std::size_t bytes) {
  // These seven bytes are the shortest useful length, as a smaller count would cut the text. The
  // blanks add no fields, so the stats stay {1, 0, 1, 1}.
  std::string line = "big : 1";
  line.resize(bytes, ' ');
  return line;
}

// The line feed is not part of the length but a carriage return is: 65534 bytes plus "\r" just
// fit.
TEST(ParseFpingOutput, ReadsLinesUpTo65535Bytes) {
  static const struct {
    const char* name;
    std::string output;
  } cases[] = {
      {"with line feed", LineOf(65535) + "\n"},
      {"last line without line feed", "a : 1\n" + LineOf(65535)},
      {"carriage return within the limit", LineOf(65534) + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseFpingOutput(c.output);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->at("big"), (FpingStats{1, 0, 1, 1}));
  }
}

// One long line discards the good ones too: "a" and "b" are read before it, yet the caller gets
// only the error.
TEST(ParseFpingOutput, FailsWholeOnALongerLine) {
  static const struct {
    const char* name;
    std::string output;
  } cases[] = {
      {"with line feed", LineOf(65536) + "\n"},
      {"last line without line feed", LineOf(65536)},
      {"carriage return beyond the limit", LineOf(65535) + "\r\n"},
      {"after good lines", "a : 1\nb : 2\n" + LineOf(70000) + "\nc : 3\n"},
      {"far longer", std::string(1 << 20, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseFpingOutput(c.output);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), kTooLong);
  }
}

}  // namespace
}  // namespace metrics
