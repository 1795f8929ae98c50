/*
 * Checks how request headers are turned into a response format and a compression, and how a format
 * is spelled as a content type. Each test walks a static table of inputs and expected results, one
 * call per row, with nothing carried from row to row. The checks are EXPECTs, so a failing row
 * does not hide the ones after it, and the two header tests print the input that failed.
 */
#include "platform/prom/negotiation.h"

#include <gtest/gtest.h>

namespace prom {
namespace {

constexpr auto kText = FormatType::kText;
constexpr auto kDelimited = FormatType::kProtoDelimited;
constexpr auto kUnderscores = EscapingScheme::kUnderscores;
constexpr auto kUtf8 = EscapingScheme::kAllowUtf8;

// Entries count from the highest quality down, and one without q outranks q=0.5. An entry that
// yields no format can still set the escaping: openmetrics with values ahead of a bare text/plain
// gives text with values. The escaping of a later entry replaces it, so dots and then values ends
// as values. Entries after the deciding one are not looked at, which is why json with dots counts
// alone but not after text/plain. With nothing usable the answer is text with underscores.
TEST(NegotiateFormat, FollowsAcceptRules) {
  static const struct {
    const char* accept;
    Format format;
  } cases[] = {
      {"", {kText, kUnderscores}},
      // Prometheus 2 without and with OpenMetrics negotiation.
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.2",
       {kDelimited, kUnderscores}},
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
       "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       {kText, kUnderscores}},
      // Prometheus 3, which names UTF-8 escaping on the entries it prefers.
      {"application/openmetrics-text;version=1.0.0;escaping=allow-utf-8;q=0.5,"
       "application/openmetrics-text;version=0.0.1;q=0.4,"
       "text/plain;version=1.0.0;escaping=allow-utf-8;q=0.3,text/plain;version=0.0.4;q=0.2,"
       "*/*;q=0.1",
       {kText, kUtf8}},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=delimited;escaping=allow-utf-8;q=0.5,"
       "application/openmetrics-text;version=1.0.0;escaping=allow-utf-8;q=0.4,"
       "text/plain;version=0.0.4;q=0.2,*/*;q=0.1",
       {kDelimited, kUtf8}},
      {"application/openmetrics-text;version=1.0.0", {kText, kUnderscores}},
      {"text/plain", {kText, kUnderscores}},
      {"text/plain;version=0.0.5", {kText, kUnderscores}},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text",
       {FormatType::kProtoText, kUnderscores}},
      {"application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=compact-text",
       {FormatType::kProtoCompactText, kUnderscores}},
      // A protobuf entry without a known encoding or protocol decides nothing.
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily,"
       "application/vnd.google.protobuf;proto=other.Message;encoding=delimited",
       {kText, kUnderscores}},
      {"text/plain;q=0.5,application/vnd.google.protobuf;"
       "proto=io.prometheus.client.MetricFamily;encoding=delimited",
       {kDelimited, kUnderscores}},
      // Among equal qualities the entry without wildcards goes first, so the
      // wildcard's escaping is never considered.
      {"*/*;escaping=dots,text/plain;escaping=values", {kText, EscapingScheme::kValues}},
      {"application/openmetrics-text;escaping=dots,text/plain;escaping=values",
       {kText, EscapingScheme::kValues}},
      {"application/openmetrics-text;escaping=values,text/plain", {kText, EscapingScheme::kValues}},
      {"text/plain;escaping=utf-8", {kText, kUnderscores}},
      {"text/plain,application/json;escaping=dots", {kText, kUnderscores}},
      {"application/json;escaping=dots", {kText, EscapingScheme::kDots}},
      {"text/plain;q=junk,application/vnd.google.protobuf;"
       "proto=io.prometheus.client.MetricFamily;encoding=delimited;q=0.1",
       {kDelimited, kUnderscores}},
      // "nan" ranks last like any other unreadable quality.
      {"text/plain;q=nan,application/vnd.google.protobuf;"
       "proto=io.prometheus.client.MetricFamily;encoding=delimited;q=0.1",
       {kDelimited, kUnderscores}},
      {"Text/Plain;Version=0.0.4", {kText, kUnderscores}},
      {"garbage, ;;, /", {kText, kUnderscores}},
  };
  for (const auto& c : cases) {
    const Format format = NegotiateFormat(c.accept);
    // Type and escaping are checked apart so that a failure shows which of the two went wrong.
    EXPECT_EQ(format.type, c.format.type) << c.accept;
    EXPECT_EQ(format.escaping, c.format.escaping) << c.accept;
  }
}

// The strings are compared whole, so the order of the parameters and the space after each
// semicolon are fixed too.
TEST(ContentType, NamesFormatAndEscaping) {
  static const struct {
    Format format;
    const char* content_type;
  } cases[] = {
      {{kText, kUnderscores}, "text/plain; version=0.0.4; charset=utf-8; escaping=underscores"},
      {{kDelimited, kUtf8},
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=delimited; escaping=allow-utf-8"},
      {{FormatType::kProtoText, EscapingScheme::kDots},
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=text; escaping=dots"},
      {{FormatType::kProtoCompactText, EscapingScheme::kValues},
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=compact-text; escaping=values"},
  };
  // EXPECT_EQ compares two const char* by address, so this relies on ContentType returning a
  // string type, which compares by content.
  for (const auto& c : cases) EXPECT_EQ(ContentType(c.format), c.content_type);
}

// Ties follow the order of the offers, not of the header: "zstd, gzip" gives gzip, and "*", which
// rates all alike, gives identity. A quality of 0 rules an offer out, yet identity stays the
// answer when nothing is left, as for "*;q=0". A named offer keeps its own quality beside a
// wildcard: in "*;q=0.5, zstd" zstd counts as 1 and wins.
TEST(NegotiateCompression, PicksBestOfferWithTiesToTheEarlier) {
  constexpr auto kIdentity = Compression::kIdentity;
  constexpr auto kGzip = Compression::kGzip;
  constexpr auto kZstd = Compression::kZstd;
  static const struct {
    // One element per header line, since a request may repeat the field; {"br", "zstd"} finds zstd
    // in the second.
    std::vector<std::string_view> header;
    Compression compression;
  } cases[] = {
      {{}, kIdentity},
      {{"gzip"}, kGzip},
      {{"zstd"}, kZstd},
      {{"gzip, zstd"}, kGzip},
      {{"zstd, gzip"}, kGzip},
      {{"br"}, kIdentity},
      {{"gzip;q=0"}, kIdentity},
      {{"gzip;q=0, zstd"}, kZstd},
      {{"gzip;q=0.5, zstd;q=0.8"}, kZstd},
      {{"gzip;q=0.8, zstd;q=0.5"}, kGzip},
      {{"*"}, kIdentity},
      {{"*;q=0"}, kIdentity},
      {{"*;q=0.5, zstd"}, kZstd},
      {{"identity;q=0.1, gzip;q=0.2"}, kGzip},
      {{"gzip;q=1.0, identity; q=0.5, *;q=0"}, kGzip},
      {{"gzip, deflate, br"}, kGzip},
      {{"br", "zstd"}, kZstd},
      {{"GZIP"}, kGzip},
      // Parsing stops at the first malformed entry.
      {{"gzip;level=1, zstd"}, kIdentity},
      {{"zstd;q=abc"}, kIdentity},
      {{"zstd, gzip;q=x"}, kZstd},
  };
  for (const auto& c : cases) {
    // The separator tells two header lines from one line with a comma in the failure text.
    std::string shown;
    for (auto value : c.header) shown += std::string(value) + " | ";
    EXPECT_EQ(NegotiateCompression(c.header), c.compression) << shown;
  }
}

}  // namespace
}  // namespace prom
