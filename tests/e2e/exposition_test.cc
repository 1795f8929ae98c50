// The running binary's exposition read by real tools: promtool, protoc, gzip and zstd.
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/known_service.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/run_tool.h"
#include "support/service.h"
#include "support/temp_dir.h"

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

// What promtool's lint says of the five gauges, whose names it takes for
// a histogram's or summary's parts; it says it whatever their labels.
constexpr const char* kSuffixLint =
    "fping_lost_count non-histogram and non-summary metrics should not "
    "have \"_count\" suffix\n"
    "fping_rtt_count non-histogram and non-summary metrics should not "
    "have \"_count\" suffix\n"
    "fping_rtt_sum non-histogram and non-summary metrics should not "
    "have \"_sum\" suffix\n"
    "fping_sent_count non-histogram and non-summary metrics should not "
    "have \"_count\" suffix\n";

// Expects promtool to parse `text` and find nothing but kSuffixLint.
void expectOnlySuffixLint(const std::string& text) {
  auto check = RunTool({"promtool", "check", "metrics"}, text);
  // Exit 3 is "lint problems only"; a parse error would be 1.
  EXPECT_EQ(check.status, 3) << check.err;
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(SortedLines(check.err), kSuffixLint);
}

// Decodes each message of a delimited protobuf answer with protoc, under
// a "# message N" line of its own.
std::string decodeDelimited(const std::string& body) {
  const std::string proto_dir = std::string(ECHOLARK_TESTDATA) + "/../../src/platform/prom";
  std::string decoded;
  size_t pos = 0;
  for (int i = 0; pos < body.size(); ++i) {
    uint64_t size = 0;
    if (!ReadVarint(body, pos, size)) {
      ADD_FAILURE() << "bad length prefix of message " << i;
      break;
    }
    if (size > body.size() - pos) {
      ADD_FAILURE() << "message " << i << " runs past the body";
      break;
    }
    auto decode = RunTool(
        {"protoc", "--decode=io.prometheus.client.MetricFamily", "-I" + proto_dir, "metrics.proto"},
        body.substr(pos, size));
    EXPECT_EQ(decode.status, 0) << "message " << i << ": " << decode.err;
    decoded += "# message " + std::to_string(i) + "\n" + decode.out;
    pos += size;
  }
  return decoded;
}

TEST_F(Exposition, PromtoolParsesTheTextAndWarnsOnlyAboutTheFixedSuffixes) {
  auto scrape = Get(port(), "/metrics");
  ASSERT_EQ(scrape.status, 200);
  expectOnlySuffixLint(scrape.body);
}

TEST_F(Exposition, DelimitedProtobufDecodesWithProtocIntoTheFiveFamilies) {
  auto scrape = Get(port(), "/metrics", {e2e::kDelimitedAccept});
  ASSERT_EQ(scrape.status, 200);
  EXPECT_EQ(scrape.Header("content-type"),
            "application/vnd.google.protobuf; "
            "proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited; escaping=underscores");
  EXPECT_EQ(decodeDelimited(scrape.body),
            ReadFile(std::string(ECHOLARK_TESTDATA) + "/e2e/families.txtpb"));
}

// The same service with labels on one of its two targets: each family then
// holds series with different label names.
class LabelledExposition : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFakeFping(dir_ / "bin", e2e::kKnownFping);
    std::string config =
        service_.WriteConfig("[{target: 10.1.2.3, labels: {site: ams, role: core}}, router2]");
    ASSERT_TRUE(service_.Start({"--config", config}, dir_ / "bin"));
    ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  }
  void TearDown() override {
    service_.Signal(SIGTERM);
    EXPECT_EQ(service_.Wait(), 0) << service_.Stderr();
  }

  TempDir dir_;
  Service service_{dir_};
};

TEST_F(LabelledExposition, PromtoolParsesTheTextAndProtocTheProtobuf) {
  auto text = Get(service_.port(), "/metrics");
  ASSERT_EQ(text.status, 200);
  ASSERT_THAT(text.body,
              ::testing::HasSubstr("\nfping_rtt{role=\"core\",site=\"ams\",target=\"10.1.2.3\"} "));
  expectOnlySuffixLint(text.body);
  auto proto = Get(service_.port(), "/metrics", {e2e::kDelimitedAccept});
  ASSERT_EQ(proto.status, 200);
  EXPECT_EQ(decodeDelimited(proto.body),
            ReadFile(std::string(ECHOLARK_TESTDATA) + "/e2e/labelled_families.txtpb"));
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
