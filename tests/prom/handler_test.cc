#include "platform/prom/handler.h"

#include <gtest/gtest.h>

#include "platform/prom/format.h"
#include "prom/fixtures.h"

namespace prom {
namespace {

constexpr const char* kTextType = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";

std::vector<Sample> probeSamples() {
  auto samples = prom_test::ProbeSamples("router1", 4, 1, 2, 0.75);
  auto more = prom_test::ProbeSamples("127.0.0.1", 3, 0, 3, 0.3);
  samples.insert(samples.end(), more.begin(), more.end());
  return samples;
}

TEST(HandlerFor, AnswersTextWithoutNegotiationHeaders) {
  auto registry = prom_test::RegistryWith(probeSamples());
  http::BufferedResponse response;
  HandlerFor(registry)(response, prom_test::MetricsRequest({}));
  EXPECT_EQ(response.status(), 200);
  ASSERT_EQ(response.headers().All().size(), 1u);
  EXPECT_EQ(response.headers().Get("Content-Type"), kTextType);
  EXPECT_EQ(response.body(), Encode(registry->Gather(nullptr).families, Format{}));
  EXPECT_TRUE(response.body().starts_with(
      "# HELP fping_lost_count Number of lost probes\n# TYPE fping_lost_count gauge\n"
      "fping_lost_count{target=\"127.0.0.1\"} 0\nfping_lost_count{target=\"router1\"} 1\n"));
}

TEST(HandlerFor, AnswersEmptyExpositionWhenNothingIsCollected) {
  http::BufferedResponse response;
  HandlerFor(prom_test::RegistryWith({}))(
      response, prom_test::MetricsRequest({{"Accept-Encoding", "identity"}}));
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
  HandlerFor(prom_test::RegistryWith(samples))(
      response, prom_test::MetricsRequest({{"Accept-Encoding", "gzip"}}));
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

// Remembers the context each collection is handed.
class ContextCollector : public Collector {
 public:
  void Collect(SampleSink& sink) override { seen.push_back(sink.context()); }
  std::vector<const utils::Context*> seen;
};

TEST(ServeMetrics, HandsItsContextToEveryCollector) {
  auto collector = std::make_shared<ContextCollector>();
  auto registry = std::make_shared<Registry>();
  ASSERT_TRUE(registry->Register(collector));
  ASSERT_TRUE(registry->Register(collector));
  utils::Context context;
  http::BufferedResponse response;
  ServeMetrics(*registry, response, prom_test::MetricsRequest({}), &context);
  EXPECT_EQ(response.status(), 200);
  // The handler serves under the request's own context.
  auto request = prom_test::MetricsRequest({});
  request.context = std::make_shared<utils::Context>();
  http::BufferedResponse handled;
  HandlerFor(registry)(handled, request);
  EXPECT_EQ(collector->seen,
            (std::vector<const utils::Context*>{&context, &context, request.context.get(),
                                                request.context.get()}));
}

}  // namespace
}  // namespace prom
