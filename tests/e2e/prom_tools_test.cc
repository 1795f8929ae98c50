// The exposition library's output read by real tools: gzip, zstd, protoc and promtool.
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/message.h"
#include "platform/prom/compression.h"
#include "platform/prom/format.h"
#include "platform/prom/handler.h"
#include "platform/prom/pieces.h"
#include "platform/prom/proto_encoder.h"
#include "platform/prom/text_encoder.h"
#include "prom/fixtures.h"
#include "support/run_tool.h"

namespace prom {
namespace {

using Command = std::vector<std::string>;

const Command kGunzip = {"gzip", "-dc"};
const Command kUnzstd = {"zstd", "-dc"};

class PromTools : public ::testing::Test {
 protected:
  // Runs `argv` with `input` on its standard input.
  support::ToolResult run(const Command& argv, const std::string& input) {
    return support::RunTool(argv, input);
  }
};

std::string body() {
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    text += "fping_rtt{target=\"10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
            "\"} 0.375\n";
  }
  return text;
}

std::vector<Sample> samplesOf(const std::vector<std::string>& targets) {
  std::vector<Sample> samples;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto odd = static_cast<double>(i % 2);
    auto five =
        prom_test::ProbeSamples(targets[i], 3, odd, 3 - odd, 0.125 * static_cast<double>(i));
    samples.insert(samples.end(), five.begin(), five.end());
  }
  return samples;
}

TEST_F(PromTools, CompressRoundTripsThroughTheRealTools) {
  for (const auto& [compression, command] :
       {std::pair{Compression::kGzip, kGunzip}, std::pair{Compression::kZstd, kUnzstd}}) {
    for (const std::string& input : {body(), std::string()}) {
      auto compressed = Compress(input, compression);
      ASSERT_TRUE(compressed) << command[0];
      if (!input.empty()) {
        EXPECT_LT(compressed->size(), input.size() / 4) << command[0];
      }
      auto result = run(command, *compressed);
      EXPECT_EQ(result.status, 0) << command[0] << ": " << result.err;
      EXPECT_EQ(result.out, input) << command[0];
    }
  }
}

// Pieces of every awkward size decompress to exactly their concatenation:
// empty pieces, one byte, and pieces larger than the compressors' windows
// and first output buffers.
TEST_F(PromTools, CompressorPiecesDecompressToTheirConcatenation) {
  std::string large;
  while (large.size() < (600 << 10)) large += body();
  const std::vector<std::string> pieces = {"", "f", large, "", std::string(70000, 'x'), body()};
  std::string whole;
  for (const auto& piece : pieces) whole += piece;
  for (const auto& [compression, command] :
       {std::pair{Compression::kGzip, kGunzip}, std::pair{Compression::kZstd, kUnzstd},
        std::pair{Compression::kIdentity, Command{"cat"}}}) {
    // An expected size far too small makes the output grow several times.
    auto compressor = Compressor::New(compression, 10);
    ASSERT_TRUE(compressor) << command[0];
    for (const auto& piece : pieces) ASSERT_TRUE((*compressor)->Write(piece)) << command[0];
    auto compressed = (*compressor)->Finish();
    ASSERT_TRUE(compressed) << command[0];
    if (compression != Compression::kIdentity) {
      EXPECT_LT(compressed->size(), whole.size() / 4) << command[0];
      EXPECT_LE(compressed->capacity(), compressed->size() + compressed->size() / 4) << command[0];
    }
    auto result = run(command, *compressed);
    EXPECT_EQ(result.status, 0) << command[0] << ": " << result.err.substr(0, 200);
    EXPECT_TRUE(result.out == whole) << command[0];
  }
}

// An exposition large enough to go to the compressor in many pieces comes
// out exactly as the plain encoder writes it, in every format.
TEST_F(PromTools, EncodeCompressedDecompressesToThePlainEncoding) {
  std::vector<std::string> targets;
  for (int i = 0; i < 6000; ++i) targets.push_back("host-" + std::to_string(i) + ".example.net");
  const auto families = prom_test::RegistryWith(samplesOf(targets))->Gather(nullptr).families;
  for (FormatType type :
       {FormatType::kText, FormatType::kProtoDelimited, FormatType::kProtoCompactText}) {
    const Format format{type, EscapingScheme::kUnderscores};
    const std::string plain = Encode(families, format);
    ASSERT_GT(plain.size(), 4 * kPieceSize);
    for (const auto& [compression, command] :
         {std::pair{Compression::kGzip, kGunzip}, std::pair{Compression::kZstd, kUnzstd}}) {
      auto compressed = EncodeCompressed(families, format, compression);
      ASSERT_TRUE(compressed) << command[0];
      auto result = run(command, *compressed);
      EXPECT_EQ(result.status, 0) << command[0] << ": " << result.err;
      EXPECT_TRUE(result.out == plain) << command[0] << " of format " << static_cast<int>(type);
    }
  }
}

TEST_F(PromTools, HandlerNegotiatesFormatAndCompression) {
  static const struct {
    const char* accept;
    const char* accept_encoding;
    FormatType type;
    const char* content_encoding;  // nullptr when not compressed
  } cases[] = {
      {nullptr, "gzip", FormatType::kText, "gzip"},
      {nullptr, "zstd", FormatType::kText, "zstd"},
      {nullptr, "gzip, zstd", FormatType::kText, "gzip"},
      {nullptr, "br", FormatType::kText, nullptr},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.2",
       "gzip", FormatType::kProtoDelimited, "gzip"},
      {"application/openmetrics-text;version=1.0.0", nullptr, FormatType::kText, nullptr},
  };
  auto registry = prom_test::RegistryWith(samplesOf({"router1", "127.0.0.1"}));
  const auto families = registry->Gather(nullptr).families;
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.accept) headers.emplace_back("Accept", c.accept);
    if (c.accept_encoding) headers.emplace_back("Accept-Encoding", c.accept_encoding);
    http::BufferedResponse response;
    HandlerFor(registry)(response, prom_test::MetricsRequest(headers));
    const Format format{c.type, EscapingScheme::kUnderscores};
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(response.headers().Get("Content-Type"), ContentType(format));
    if (c.content_encoding == nullptr) {
      EXPECT_EQ(response.headers().Get("Content-Encoding"), std::nullopt);
      EXPECT_EQ(response.body(), Encode(families, format));
      continue;
    }
    EXPECT_EQ(response.headers().Get("Content-Encoding"), c.content_encoding);
    auto plain =
        run(std::string(c.content_encoding) == "gzip" ? kGunzip : kUnzstd, response.body());
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, Encode(families, format)) << c.accept_encoding;
  }
}

// Splits a delimited stream into its messages; fails the test on a bad length.
std::vector<std::string> splitDelimited(const std::string& stream) {
  std::vector<std::string> messages;
  std::size_t pos = 0;
  while (pos < stream.size()) {
    std::uint64_t length = 0;
    int shift = 0;
    while (true) {
      const auto byte = static_cast<unsigned char>(stream.at(pos++));
      length |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) break;
      shift += 7;
    }
    EXPECT_LE(pos + length, stream.size());
    messages.push_back(stream.substr(pos, length));
    pos += length;
  }
  return messages;
}

TEST_F(PromTools, EncodeDelimitedDecodesWithProtoc) {
  std::vector<MetricFamily> families = {
      {"fping_rtt",
       "Average of measured latencies",
       ValueType::kGauge,
       {{{{"target", "a"}}, 0.375}, {{{"target", "h\xc3\xa9"}}, 4}}},
      {"my.total", "Things", ValueType::kCounter, {{{}, 1e6}}},
      {"empty", "skipped", ValueType::kGauge, {}},
  };
  // Enough metrics that the length prefix needs more than one varint byte.
  for (int i = 0; i < 20; ++i) {
    families[0].metrics.push_back({{{"target", std::to_string(i)}}, static_cast<double>(i)});
  }
  std::string out;
  EncodeDelimited(families, EscapingScheme::kValues, out);
  const auto messages = splitDelimited(out);
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_GT(static_cast<unsigned char>(out[0]), 0x7F);

  const Command decode = {"protoc", "--proto_path=" ECHOLARK_TESTDATA "/../../src/platform/prom",
                          "--decode=io.prometheus.client.MetricFamily", "metrics.proto"};
  auto first = run(decode, messages[0]);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(first.out.starts_with(
      "name: \"fping_rtt\"\nhelp: \"Average of measured latencies\"\ntype: GAUGE\nmetric {\n"
      "  label {\n    name: \"target\"\n    value: \"a\"\n  }\n  gauge {\n    value: 0.375\n"))
      << first.out;
  auto second = run(decode, messages[1]);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out,
            "name: \"U__my_2e_total\"\nhelp: \"Things\"\ntype: COUNTER\nmetric {\n"
            "  counter {\n    value: 1000000\n  }\n}\n");
}

TEST_F(PromTools, EncodeTextPassesPromtoolWithOnlyTheSuffixLints) {
  std::vector<Sample> samples;
  for (const char* target : {"127.0.0.1", "::1", "host \"quoted\"\\", "h\xc3\xa9"}) {
    auto more = prom_test::ProbeSamples(target, 3, 1, 2, 1.5e-5);
    samples.insert(samples.end(), more.begin(), more.end());
  }
  auto gathered = prom_test::RegistryWith(std::move(samples))->Gather(nullptr);
  ASSERT_FALSE(gathered.error);
  std::string text;
  EncodeText(gathered.families, EscapingScheme::kUnderscores, text);
  auto result = run({"promtool", "check", "metrics"}, text);
  // The names are fixed by the system; promtool only lints their suffixes.
  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_EQ(result.out, "");
  std::istringstream lines(result.err);
  std::string line;
  int lints = 0;
  while (std::getline(lines, line)) {
    const bool suffix_lint =
        line.ends_with(
            " non-histogram and non-summary metrics should not have \"_count\" suffix") ||
        line.ends_with(" non-histogram and non-summary metrics should not have \"_sum\" suffix");
    EXPECT_TRUE(suffix_lint) << line;
    ++lints;
  }
  EXPECT_EQ(lints, 4);  // three *_count gauges and one *_sum
}

}  // namespace
}  // namespace prom
