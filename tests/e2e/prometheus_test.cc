// A real Prometheus server scrapes the running binary and stores what it serves.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/known_service.h"
#include "e2e/prometheus_query.h"
#include "support/child.h"
#include "support/files.h"
#include "support/http_client.h"

namespace {

using namespace support;
using e2e::Query;
using e2e::Series;

struct ScrapeMode {
  const char* name;
  std::vector<std::string> features;  // --enable-feature values
  std::vector<std::string> accept;    // the request that gets the body Prometheus is served
  // The labels 10.1.2.3 is given, as they are stored ("role=\"core\","); empty for none.
  std::string labels;
};

class PrometheusScrape : public e2e::KnownService,
                         public ::testing::WithParamInterface<ScrapeMode> {
 protected:
  std::string targetsYaml() const override {
    if (GetParam().labels.empty()) return KnownService::targetsYaml();
    return "[{target: 10.1.2.3, labels: {site: ams, role: core}}, router2]";
  }
};

TEST_P(PrometheusScrape, StoresTheProbedSeriesAndSeesTheTargetUp) {
  // Prometheus reports the size of each body it reads, which tells the format it was served.
  auto served = Get(port(), "/metrics", GetParam().accept);
  ASSERT_EQ(served.status, 200);

  const int prometheus_port = FreePort();
  WriteFile(dir_ / "prometheus.yml",
            "global:\n"
            "  scrape_interval: 1s\n"
            "  evaluation_interval: 1s\n"
            "scrape_configs:\n"
            "  - job_name: echolark\n"
            "    static_configs:\n"
            "      - targets: ['127.0.0.1:" +
                std::to_string(port()) + "']\n");
  std::string features = "extra-scrape-metrics";
  for (const auto& f : GetParam().features) features += "," + f;
  Child prometheus;
  ASSERT_TRUE(prometheus.Start({"prometheus", "--config.file=" + (dir_ / "prometheus.yml"),
                                "--storage.tsdb.path=" + (dir_ / "tsdb"),
                                "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port),
                                "--enable-feature=" + features},
                               dir_ / "prometheus.out", dir_ / "prometheus.log"));

  const std::string labelled = "{" + GetParam().labels + "target=\"10.1.2.3\"}";
  const Series expected{
      {"fping_lost_count" + labelled, "1"},
      {"fping_lost_count{target=\"router2\"}", "3"},
      {"fping_rtt" + labelled, "0.375"},
      {"fping_rtt{target=\"router2\"}", "0"},
      {"fping_rtt_count" + labelled, "2"},
      {"fping_rtt_count{target=\"router2\"}", "0"},
      {"fping_rtt_sum" + labelled, "0.75"},
      {"fping_rtt_sum{target=\"router2\"}", "0"},
      {"fping_sent_count" + labelled, "3"},
      {"fping_sent_count{target=\"router2\"}", "3"},
      {"scrape_body_size_bytes", std::to_string(served.body.size())},
      {"up", "1"},
  };
  const std::string promql = "{job=\"echolark\",instance=\"127.0.0.1:" + std::to_string(port()) +
                             "\",__name__=~\"fping_.*|up|scrape_body_size_bytes\"}";
  // Prometheus hands new targets to its scrapers only every few seconds, so the
  // first scrape comes some seconds after start-up.
  Series seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline && !prometheus.Exited()) {
    seen = Query(prometheus_port, promql);
    if (seen.size() >= expected.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(seen, expected) << ReadFile(dir_ / "prometheus.log");
  EXPECT_EQ(prometheus.Stop(), 0) << ReadFile(dir_ / "prometheus.log");
}

// Without feature flags Prometheus asks for OpenMetrics, then text; with native
// histograms on it puts the delimited protobuf form first. Labelled, each
// family holds series with different label names, which it stores as they are.
INSTANTIATE_TEST_SUITE_P(
    Formats, PrometheusScrape,
    ::testing::Values(ScrapeMode{"Text", {}, {}, ""},
                      ScrapeMode{
                          "DelimitedProtobuf", {"native-histograms"}, {e2e::kDelimitedAccept}, ""},
                      ScrapeMode{"LabelledText", {}, {}, "role=\"core\",site=\"ams\","},
                      ScrapeMode{"LabelledDelimitedProtobuf",
                                 {"native-histograms"},
                                 {e2e::kDelimitedAccept},
                                 "role=\"core\",site=\"ams\","}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
