// The running binary's exposition read by real tools: promtool, protoc, gzip and zstd.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/known_service.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/run_tool.h"

namespace {

using namespace support;

// Adds nothing to the base fixture; it gives these tests their own suite name.
class Exposition : public e2e::KnownService {};

// Makes a comparison independent of the order in which a tool prints its lines. Every line in the
// result ends in a newline, even if the last one in the input had none.
std::string SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Reads a base-128 varint at `pos` and moves past it; false when it runs off the end.
bool ReadVarint(const std::string& data, size_t& pos, uint64_t& value) {
  value = 0;
  // Seven bits per byte, lowest group first, for at most ten bytes (shifts 0 to 63). The bytes AC
  // 02 give 0x2C + (2 << 7) = 300. On failure pos has already moved, so the caller cannot resume
  // from it.
  for (int shift = 0; shift < 64 && pos < data.size(); shift += 7) {
    auto byte = static_cast<unsigned char>(data[pos++]);
    value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

TEST_F(Exposition, PromtoolParsesTheTextAndWarnsOnlyAboutTheFixedSuffixes) {
  auto scrape = Get(port(), "/metrics");
  ASSERT_EQ(scrape.status, 200);
  auto check = RunTool({"promtool", "check", "metrics"}, scrape.body);
  // Exit 3 is "lint problems only"; a parse error would be 1.
  EXPECT_EQ(check.status, 3) << check.err;
  EXPECT_EQ(check.out, "");
  // The expected text is in sorted order to match. fping_rtt is absent because its name has no
  // reserved suffix.
  EXPECT_EQ(SortedLines(check.err),
            "fping_lost_count non-histogram and non-summary metrics should not "
            "have \"_count\" suffix\n"
            "fping_rtt_count non-histogram and non-summary metrics should not "
            "have \"_count\" suffix\n"
            "fping_rtt_sum non-histogram and non-summary metrics should not "
            "have \"_sum\" suffix\n"
            "fping_sent_count non-histogram and non-summary metrics should not "
            "have \"_count\" suffix\n");
}

TEST_F(Exposition, DelimitedProtobufDecodesWithProtocIntoTheFiveFamilies) {
  auto scrape = Get(port(), "/metrics", {e2e::kDelimitedAccept});
  ASSERT_EQ(scrape.status, 200);
  EXPECT_EQ(scrape.Header("content-type"),
            "application/vnd.google.protobuf; "
            "proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited; escaping=underscores");

  // Decoding uses the schema from the source tree, found relative to the test data directory.
  const std::string proto_dir = std::string(ECHOLARK_TESTDATA) + "/../../src/platform/prom";
  std::string decoded;
  size_t pos = 0;
  // Each message is a varint length followed by that many bytes. ReadVarint moves pos past the
  // length and the loop body moves it past the message, so the loop ends exactly at the end of the
  // body.
  for (int i = 0; pos < scrape.body.size(); ++i) {
    uint64_t size = 0;
    ASSERT_TRUE(ReadVarint(scrape.body, pos, size)) << "bad length prefix of message " << i;
    // Compared with the bytes that remain instead of adding size to pos, which could overflow for
    // a huge length. It has to come before substr, which would silently shorten a message that is
    // cut off.
    ASSERT_LE(size, scrape.body.size() - pos) << "message " << i << " runs past the body";
    auto decode = RunTool(
        {"protoc", "--decode=io.prometheus.client.MetricFamily", "-I" + proto_dir, "metrics.proto"},
        scrape.body.substr(pos, size));
    ASSERT_EQ(decode.status, 0) << "message " << i << ": " << decode.err;
    // The numbered header keeps message boundaries in the text, so families that are merged,
    // missing or out of order show up against the expected file.
    decoded += "# message " + std::to_string(i) + "\n" + decode.out;
    pos += size;
  }
  EXPECT_EQ(decoded, ReadFile(std::string(ECHOLARK_TESTDATA) + "/e2e/families.txtpb"));
}

TEST_F(Exposition, CompressedAnswersDecompressWithTheRealToolsToTheSameBody) {
  const struct {
    const char* name;
    std::vector<std::string> accept;
  } formats[] = {{"text", {}}, {"delimited", {e2e::kDelimitedAccept}}};
  const struct {
    const char* encoding;
    // The flags make both tools decompress to standard output, where the result can be compared.
    std::vector<std::string> decompress;
  } codings[] = {{"gzip", {"gzip", "-d", "-c"}}, {"zstd", {"zstd", "-d", "-c", "-q"}}};

  for (const auto& format : formats) {
    // The reference body comes from a separate scrape, so the comparison below depends on the
    // service giving the same values each time.
    auto plain = Get(port(), "/metrics", format.accept);
    ASSERT_EQ(plain.status, 200);
    // Without this, two empty bodies would compare equal and prove nothing.
    ASSERT_FALSE(plain.body.empty());
    for (const auto& coding : codings) {
      SCOPED_TRACE(std::string(format.name) + " with " + coding.encoding);
      // A fresh copy for each coding, so that the Accept-Encoding headers do not pile up.
      auto headers = format.accept;
      headers.push_back(std::string("Accept-Encoding: ") + coding.encoding);
      auto packed = Get(port(), "/metrics", headers);
      ASSERT_EQ(packed.status, 200);
      EXPECT_EQ(packed.Header("content-encoding"), coding.encoding);
      // Compression must not change the negotiated format: the content type still describes the
      // unpacked body.
      EXPECT_EQ(packed.Header("content-type"), plain.Header("content-type"));
      auto unpacked = RunTool(coding.decompress, packed.body);
      EXPECT_EQ(unpacked.status, 0) << unpacked.err;
      EXPECT_EQ(unpacked.out, plain.body);
    }
  }
}

}  // namespace
