// The Prometheus kit against a real Prometheus: its scrape configuration scrapes
// the running binary, its recording rules record, and every query of its
// dashboard returns data.
#include <chrono>
#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "e2e/known_service.h"
#include "support/child.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/url_encode.h"

namespace {

using namespace support;
namespace pt = boost::property_tree;

const std::string kKit = std::string(ECHOLARK_TESTDATA) + "/../../examples/prometheus";

// Returns `text` with every `from` replaced by `to`; fails the test when
// `from` is not there, so an edited kit cannot slip past the rewrite.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  EXPECT_NE(text.find(from), std::string::npos) << "no '" << from << "' in the kit";
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct QueryResult {
  bool ok = false;                // Prometheus answered "success"
  std::vector<pt::ptree> series;  // each result's "metric" object
  std::string error;              // Prometheus' error text, or the transport's
};

// Runs an instant query against the Prometheus on `port`.
QueryResult Query(int port, const std::string& promql) {
  QueryResult result;
  // HTTP/1.0 keeps Go from answering in chunks: the body ends where the connection does.
  auto r = ParseReply(RawExchange(port, "GET /api/v1/query?query=" + UrlEncode(promql) +
                                            " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
  try {
    pt::ptree root;
    std::istringstream body(r.body);
    pt::read_json(body, root);
    result.ok = root.get<std::string>("status") == "success";
    result.error = root.get<std::string>("error", "");
    if (result.ok) {
      for (const auto& [unused, entry] : root.get_child("data.result")) {
        result.series.push_back(entry.get_child("metric", pt::ptree()));
      }
    }
  } catch (const std::exception& e) {
    result.error = "status " + std::to_string(r.status) + ": " + e.what();
  }
  return result;
}

// Calls `visit` with the value of every "expr" key anywhere in `tree`.
void ForEachExpr(const pt::ptree& tree, const std::function<void(const std::string&)>& visit) {
  for (const auto& [key, child] : tree) {
    if (key == "expr") visit(child.data());
    ForEachExpr(child, visit);
  }
}

// Replaces the dashboard's variables with what selecting "All" (or the one
// job) gives: the job's name and the variables' all-value.
std::string Substitute(std::string expr) {
  static const std::pair<std::string, std::string> kVariables[] = {
      {"$job", "echolark"}, {"$instance", ".+"}, {"$target", ".+"}, {"$__range", "5m"}};
  for (const auto& [name, value] : kVariables) {
    for (auto at = expr.find(name); at != std::string::npos;
         at = expr.find(name, at + value.size())) {
      expr.replace(at, name.size(), value);
    }
  }
  return expr;
}

class Kit : public e2e::KnownService {
 protected:
  // Starts Prometheus on the kit's own configuration and rules, pointed at
  // the service and sped up to one scrape and one evaluation a second.
  void StartPrometheus() {
    std::string config = ReadFile(kKit + "/echolark-scrape.yml");
    config = ReplaceAll(config, "127.0.0.1:9605", "127.0.0.1:" + std::to_string(port()));
    config = ReplaceAll(config, "interval: 30s", "interval: 1s");
    config = ReplaceAll(config, "scrape_timeout: 10s", "scrape_timeout: 1s");
    WriteFile(dir_ / "prometheus.yml", config);
    for (const char* rules : {"echolark-rules.yml", "echolark-alerts.yml"}) {
      WriteFile(dir_ / rules, ReadFile(kKit + "/" + rules));
    }
    prometheus_port_ = FreePort();
    ASSERT_TRUE(prometheus_started_ = prometheus_.Start(
                    {"prometheus", "--config.file=" + (dir_ / "prometheus.yml"),
                     "--storage.tsdb.path=" + (dir_ / "tsdb"),
                     "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port_)},
                    dir_ / "prometheus.out", dir_ / "prometheus.log"));
  }

  // Waits until `promql` returns data; returns the last result.
  QueryResult WaitForData(const std::string& promql) {
    QueryResult r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !prometheus_.Exited()) {
      r = Query(prometheus_port_, promql);
      if (r.ok && !r.series.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return r;
  }

  void TearDown() override {
    if (prometheus_started_) {
      EXPECT_EQ(prometheus_.Stop(), 0) << ReadFile(dir_ / "prometheus.log");
    }
    e2e::KnownService::TearDown();
  }

  Child prometheus_;
  bool prometheus_started_ = false;
  int prometheus_port_ = 0;
};

TEST_F(Kit, RecordingRulesAndEveryDashboardQueryReturnData) {
  ASSERT_NO_FATAL_FAILURE(StartPrometheus());

  // The fake tool's "10.1.2.3" answers two probes of three and "router2" none,
  // so each rule has data and the round-trip rules leave "router2" out.
  const std::pair<const char*, size_t> kRecorded[] = {
      {"instance_target:fping_lost_count_per_fping_sent_count:ratio", 2},
      {"instance_target:fping_lost_count_per_fping_sent_count:ratio_sum_over_time5m", 2},
      {"instance_target:fping_rtt_seconds:mean", 1},
      {"instance_target:fping_rtt_seconds:mean5m", 1},
      {"instance_target:fping_rtt_seconds:mean1d", 1},
  };
  for (const auto& [rule, count] : kRecorded) {
    auto r = WaitForData(std::string(rule) + "{job=\"echolark\"}");
    EXPECT_EQ(r.series.size(), count) << rule << ": " << r.error << "\n"
                                      << ReadFile(dir_ / "prometheus.log");
  }
  auto loss =
      Query(prometheus_port_,
            "instance_target:fping_lost_count_per_fping_sent_count:ratio{target=\"router2\"} == 1");
  EXPECT_EQ(loss.series.size(), 1u) << loss.error;
  auto rtt =
      Query(prometheus_port_,
            "instance_target:fping_rtt_seconds:mean{target=\"10.1.2.3\"} > 0.000374 < 0.000376");
  EXPECT_EQ(rtt.series.size(), 1u) << rtt.error;

  pt::ptree dashboard;
  ASSERT_NO_THROW(pt::read_json(kKit + "/echolark-dashboard.json", dashboard));
  int panels_seen = 0;
  ForEachExpr(dashboard.get_child("panels"), [&](const std::string& expr) {
    ++panels_seen;
    std::string promql = Substitute(expr);
    ASSERT_EQ(promql.find('$'), std::string::npos) << "unknown variable in " << expr;
    auto r = WaitForData(promql);
    EXPECT_TRUE(r.ok) << expr << ": " << r.error;
    EXPECT_FALSE(r.series.empty()) << "no data for " << promql;
  });
  EXPECT_EQ(panels_seen, static_cast<int>(dashboard.get_child("panels").size()));

  // Variables are label_values(selector, label): the selector must find series
  // that carry the label.
  int variables_seen = 0;
  for (const auto& [unused, variable] : dashboard.get_child("templating.list")) {
    if (variable.get<std::string>("type") != "query") continue;
    ++variables_seen;
    const std::string query = variable.get<std::string>("query.query");
    const std::string prefix = "label_values(";
    const auto comma = query.rfind(',');
    ASSERT_EQ(query.rfind(prefix, 0), 0u) << query;
    ASSERT_NE(comma, std::string::npos) << query;
    ASSERT_EQ(query.back(), ')') << query;
    const std::string selector = Substitute(query.substr(prefix.size(), comma - prefix.size()));
    std::string label = query.substr(comma + 1, query.size() - comma - 2);
    label.erase(0, label.find_first_not_of(' '));
    auto r = WaitForData(selector);
    ASSERT_FALSE(r.series.empty()) << "no data for " << selector << ": " << r.error;
    for (const auto& metric : r.series) {
      EXPECT_TRUE(metric.get_optional<std::string>(label)) << selector << " lacks " << label;
    }
  }
  EXPECT_EQ(variables_seen, 3);
}

}  // namespace
