#include "platform/prom/handler.h"

#include <gtest/gtest.h>

#include "platform/prom/format.h"
#include "prom/fixtures.h"
#include "support/run_tool.h"

namespace prom {
namespace {

constexpr const char* kTextType = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";

http::Request requestWith(std::vector<std::pair<std::string, std::string>> headers) {
  http::Request request;
  request.method = "GET";
  request.target = request.path = request.raw_path = "/metrics";
  for (auto& [name, value] : headers) request.headers.Add(name, std::move(value));
  return request;
}

std::vector<Sample> probeSamples() {
  auto samples = prom_test::ProbeSamples("router1", 4, 1, 2, 0.75);
  auto more = prom_test::ProbeSamples("127.0.0.1", 3, 0, 3, 0.3);
  samples.insert(samples.end(), more.begin(), more.end());
  return samples;
}

TEST(HandlerFor, AnswersTextWithoutNegotiationHeaders) {
  auto registry = prom_test::RegistryWith(probeSamples());
  http::BufferedResponse response;
  HandlerFor(registry)(response, requestWith({}));
  EXPECT_EQ(response.status(), 200);
  ASSERT_EQ(response.headers().All().size(), 1u);
  EXPECT_EQ(response.headers().Get("Content-Type"), kTextType);
  EXPECT_EQ(response.body(), Encode(registry->Gather().families, Format{}));
  EXPECT_TRUE(response.body().starts_with(
      "# HELP fping_lost_count Number of lost probes\n# TYPE fping_lost_count gauge\n"
      "fping_lost_count{target=\"127.0.0.1\"} 0\nfping_lost_count{target=\"router1\"} 1\n"));
}

TEST(HandlerFor, NegotiatesFormatAndCompression) {
  if (!support::HaveTool("gzip") || !support::HaveTool("zstd")) {
    GTEST_SKIP() << "gzip or zstd not installed";
  }
  static const struct {
    const char* accept;
    const char* accept_encoding;
    FormatType type;
    const char* content_encoding;  // nullptr when not compressed
    const char* decompress;
  } cases[] = {
      {nullptr, "gzip", FormatType::kText, "gzip", "gzip -dc"},
      {nullptr, "zstd", FormatType::kText, "zstd", "zstd -dc"},
      {nullptr, "gzip, zstd", FormatType::kText, "gzip", "gzip -dc"},
      {nullptr, "br", FormatType::kText, nullptr, nullptr},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.2",
       "gzip", FormatType::kProtoDelimited, "gzip", "gzip -dc"},
      {"application/openmetrics-text;version=1.0.0", nullptr, FormatType::kText, nullptr,
       nullptr},
  };
  auto registry = prom_test::RegistryWith(probeSamples());
  const auto families = registry->Gather().families;
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.accept) headers.emplace_back("Accept", c.accept);
    if (c.accept_encoding) headers.emplace_back("Accept-Encoding", c.accept_encoding);
    http::BufferedResponse response;
    HandlerFor(registry)(response, requestWith(headers));
    const Format format{c.type, EscapingScheme::kUnderscores};
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(response.headers().Get("Content-Type"), ContentType(format));
    if (c.content_encoding == nullptr) {
      EXPECT_EQ(response.headers().Get("Content-Encoding"), std::nullopt);
      EXPECT_EQ(response.body(), Encode(families, format));
      continue;
    }
    EXPECT_EQ(response.headers().Get("Content-Encoding"), c.content_encoding);
    auto plain = support::RunShell(c.decompress, response.body());
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(plain.out, Encode(families, format)) << c.accept_encoding;
  }
}

TEST(HandlerFor, AnswersEmptyExpositionWhenNothingIsCollected) {
  http::BufferedResponse response;
  HandlerFor(prom_test::RegistryWith({}))(response, requestWith({{"Accept-Encoding", "identity"}}));
  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.headers().Get("Content-Type"), kTextType);
  EXPECT_EQ(response.body(), "");
}

TEST(HandlerFor, Answers500OnGatheringErrorWithoutContentEncoding) {
  auto samples = probeSamples();
  samples.push_back(samples[0]);
  samples.push_back(prom_test::Gauge(samples[0].desc, 1, {"bad\xff"}));
  http::BufferedResponse response;
  // A value left by earlier middleware must not describe the error text.
  response.Header().Set("Content-Encoding", "gzip");
  HandlerFor(prom_test::RegistryWith(samples))(response,
                                               requestWith({{"Accept-Encoding", "gzip"}}));
  EXPECT_EQ(response.status(), 500);
  EXPECT_EQ(response.headers().Get("Content-Encoding"), std::nullopt);
  EXPECT_EQ(response.headers().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(response.headers().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(response.body(),
            "An error has occurred while serving metrics:\n\n"
            "2 error(s) occurred:\n"
            "* collected metric \"fping_sent_count\" {target=\"bad\\xff\"} has a label named "
            "\"target\" whose value is not utf8: \"bad\\xff\"\n"
            "* collected metric \"fping_sent_count\" {target=\"router1\"} was collected before "
            "with the same name and label values\n");
}

}  // namespace
}  // namespace prom
