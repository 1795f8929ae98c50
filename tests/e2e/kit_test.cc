// The Prometheus kit against a real Prometheus: its scrape configurations of
// both layouts scrape running exporters, its recording rules record, every
// query of its dashboard returns data, and its alerts on failing fping runs
// and on a stopped exporter pick exactly those.
#include <signal.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <set>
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
#include "support/fake_fping.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/service.h"
#include "support/temp_dir.h"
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

// Returns the instance labels of `result`'s series.
std::set<std::string> Instances(const QueryResult& result) {
  std::set<std::string> instances;
  for (const auto& metric : result.series)
    instances.insert(metric.get<std::string>("instance", ""));
  return instances;
}

// Returns the one-line expression of the alert `name` in the kit's alerting rules.
std::string AlertExpr(const std::string& name) {
  const std::string rules = ReadFile(kKit + "/echolark-alerts.yml");
  const std::string head = "- alert: " + name + "\n";
  auto at = rules.find(head);
  EXPECT_NE(at, std::string::npos) << "no alert " << name;
  const std::string key = "expr: ";
  at = rules.find(key, at);
  if (at == std::string::npos) return "";
  at += key.size();
  return rules.substr(at, rules.find('\n', at) - at);
}

// Replaces the dashboard's variables with what selecting "All" gives, and
// Grafana's own ranges with fixed ones.
std::string Substitute(std::string expr) {
  static const std::pair<std::string, std::string> kVariables[] = {{"$job", ".+"},
                                                                   {"$instance", ".+"},
                                                                   {"$target", ".+"},
                                                                   {"$__range", "5m"},
                                                                   {"$__rate_interval", "1m"}};
  for (const auto& [name, value] : kVariables) {
    for (auto at = expr.find(name); at != std::string::npos;
         at = expr.find(name, at + value.size())) {
      expr.replace(at, name.size(), value);
    }
  }
  return expr;
}

// Answers every target it is given, as the real tool does when all of them reply.
constexpr const char* kAnsweringFping =
    "shift 3\nfor t in \"$@\"; do echo \"$t : 0.40 0.30 0.20\" >&2; done\nexit 0\n";
// Prints nothing and exits 4, as the real tool does when it cannot open its sockets.
constexpr const char* kNoSocketsFping = "exit 4\n";

// Exporter is one running echolark with a fake fping of its own.
struct Exporter {
  TempDir dir;
  Service service{dir};
  bool started = false;

  void Start(const char* fping, const std::string& targets, const std::string& extra = "") {
    WriteFakeFping(dir / "bin", fping);
    // Their own series tell whether fping worked.
    std::string config = service.WriteConfig(targets, "exporter_metrics: true\n" + extra);
    ASSERT_TRUE(started = service.Start({"--config", config}, dir / "bin"));
    ASSERT_TRUE(service.WaitListening()) << service.Stderr();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(service.port()); }
};

class Kit : public ::testing::Test {
 protected:
  // Starts four exporters and a Prometheus on the kit's own configurations
  // and rules, sped up to one scrape and one evaluation a second: the
  // metrics-path job scrapes `known_` and `no_sockets_`, the probe-path
  // jobs of probe-hashmod.yml send their targets to `prober_` and
  // `doomed_`, whose own metrics path the exporters' job scrapes.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(known_.Start(e2e::kKnownFping, "[10.1.2.3, router2]"));
    ASSERT_NO_FATAL_FAILURE(no_sockets_.Start(kNoSocketsFping, "[127.0.0.1]"));
    for (Exporter* e : {&prober_, &doomed_}) {
      ASSERT_NO_FATAL_FAILURE(e->Start(kAnsweringFping, "[]", "probe_path: /probe\n"));
    }

    std::string config = ReadFile(kKit + "/echolark-scrape.yml");
    config =
        ReplaceAll(config, "127.0.0.1:9605", known_.Address() + "', '" + no_sockets_.Address());
    config = ReplaceAll(config, "interval: 30s", "interval: 1s");
    config = ReplaceAll(config, "scrape_timeout: 10s", "scrape_timeout: 1s");
    std::string probe = ReadFile(kKit + "/probe-hashmod.yml");
    const std::string jobs = "scrape_configs:\n";
    ASSERT_NE(probe.find(jobs), std::string::npos);
    probe = probe.substr(probe.find(jobs) + jobs.size());
    probe = ReplaceAll(probe, "/etc/prometheus/fping-targets/", dir_ / "targets/");
    probe = ReplaceAll(probe, "echolark-1:8080", prober_.Address());
    probe = ReplaceAll(probe, "echolark-2:8080", doomed_.Address());
    probe = ReplaceAll(probe, "scrape_interval: 15s", "scrape_interval: 1s");
    probe = ReplaceAll(probe, "scrape_timeout: 10s", "scrape_timeout: 1s");
    // The metrics-path job comes last in its file, so the probe jobs follow it.
    WriteFile(dir_ / "prometheus.yml", config + probe);
    std::filesystem::create_directories(dir_ / "targets");
    WriteFile(dir_ / "targets/lab.yml",
              "- targets: [127.0.0.1, 127.0.0.2, 127.0.0.3, 127.0.0.4]\n");
    for (const char* rules : {"echolark-rules.yml", "echolark-alerts.yml"}) {
      WriteFile(dir_ / rules, ReadFile(kKit + "/" + rules));
    }
    prometheus_port_ = FreePort();
    ASSERT_TRUE(prometheus_started_ = prometheus_.Start(
                    {"prometheus", "--config.file=" + (dir_ / "prometheus.yml"),
                     "--storage.tsdb.path=" + (dir_ / "tsdb"),
                     "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port_),
                     // The scrape-time alerts and panels compare with each job's timeout.
                     "--enable-feature=extra-scrape-metrics"},
                    dir_ / "prometheus.out", dir_ / "prometheus.log"));
  }

  // Waits until `promql` returns data; returns the last result.
  QueryResult WaitForData(const std::string& promql) {
    return WaitFor(promql, [](const QueryResult& r) { return !r.series.empty(); });
  }

  // Waits until `promql` returns exactly the series of `instances`; returns
  // the last result.
  QueryResult WaitForInstances(const std::string& promql, const std::set<std::string>& instances) {
    return WaitFor(promql, [&](const QueryResult& r) { return Instances(r) == instances; });
  }

  template <typename Done>
  QueryResult WaitFor(const std::string& promql, Done done) {
    QueryResult r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !prometheus_.Exited()) {
      r = Query(prometheus_port_, promql);
      if (r.ok && done(r)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return r;
  }

  void TearDown() override {
    if (prometheus_started_) {
      EXPECT_EQ(prometheus_.Stop(), 0) << ReadFile(dir_ / "prometheus.log");
    }
    for (Exporter* e : {&known_, &no_sockets_, &prober_, &doomed_}) {
      if (!e->started) continue;
      // A PID already reaped reads as 0, and a signal to PID 0 would hit the test's own group.
      if (!e->service.Exited()) e->service.Signal(SIGTERM);
      EXPECT_EQ(e->service.Wait(), 0) << e->service.Stderr();
    }
  }

  TempDir dir_;
  Exporter known_, no_sockets_, prober_, doomed_;
  Child prometheus_;
  bool prometheus_started_ = false;
  int prometheus_port_ = 0;
};

TEST_F(Kit, RecordingRulesAndEveryDashboardQueryReturnData) {
  // The fake tool's "10.1.2.3" answers two probes of three and "router2" none,
  // so each rule has data and the round-trip rules leave "router2" out.
  const std::string known = "{instance=\"" + known_.Address() + "\"}";
  const std::pair<const char*, size_t> kRecorded[] = {
      {"instance_target:fping_lost_count_per_fping_sent_count:ratio", 2},
      {"instance_target:fping_lost_count_per_fping_sent_count:ratio_sum_over_time5m", 2},
      {"instance_target:fping_rtt_seconds:mean", 1},
      {"instance_target:fping_rtt_seconds:mean5m", 1},
      {"instance_target:fping_rtt_seconds:mean1d", 1},
  };
  for (const auto& [rule, count] : kRecorded) {
    auto r = WaitForData(rule + known);
    EXPECT_EQ(r.series.size(), count) << rule << ": " << r.error << "\n"
                                      << ReadFile(dir_ / "prometheus.log");
  }
  auto loss =
      Query(prometheus_port_,
            "instance_target:fping_lost_count_per_fping_sent_count:ratio{target=\"router2\"} "
            "== 1");
  EXPECT_EQ(loss.series.size(), 1u) << loss.error;
  auto rtt =
      Query(prometheus_port_,
            "instance_target:fping_rtt_seconds:mean{target=\"10.1.2.3\"} > 0.000374 < 0.000376");
  EXPECT_EQ(rtt.series.size(), 1u) << rtt.error;

  pt::ptree dashboard;
  ASSERT_NO_THROW(pt::read_json(kKit + "/echolark-dashboard.json", dashboard));
  for (const auto& [unused, panel] : dashboard.get_child("panels")) {
    const std::string title = panel.get<std::string>("title");
    const pt::ptree targets = panel.get_child("targets", pt::ptree());
    EXPECT_FALSE(targets.empty()) << title << " has no query";
    for (const auto& [unused_too, target] : targets) {
      const std::string expr = target.get<std::string>("expr");
      std::string promql = Substitute(expr);
      ASSERT_EQ(promql.find('$'), std::string::npos) << "unknown variable in " << expr;
      auto r = WaitForData(promql);
      EXPECT_TRUE(r.ok) << title << ": " << expr << ": " << r.error;
      EXPECT_FALSE(r.series.empty()) << title << ": no data for " << promql;
    }
  }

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

TEST_F(Kit, AlertsNameTheExporterWithoutSocketsAndTheStoppedOne) {
  // Both probe-path exporters are seen up before one of them stops.
  const std::string exporters_up = "up{echolark_scrape=\"exporter\"} == 1";
  auto up = WaitForInstances(exporters_up, {prober_.Address(), doomed_.Address()});
  ASSERT_EQ(Instances(up), (std::set<std::string>{prober_.Address(), doomed_.Address()}))
      << up.error << "\n"
      << ReadFile(dir_ / "prometheus.log");
  doomed_.service.Signal(SIGTERM);
  ASSERT_EQ(doomed_.service.Wait(), 0) << doomed_.service.Stderr();

  // The alerts' own expressions; their `for:` durations are promtool's to test.
  const struct {
    const char* alert;
    std::set<std::string> instances;
  } cases[] = {
      {"EcholarkProbeFailing", {no_sockets_.Address()}},
      {"EcholarkExporterDown", {doomed_.Address()}},
  };
  for (const auto& c : cases) {
    const std::string expr = AlertExpr(c.alert);
    auto r = WaitForInstances(expr, c.instances);
    EXPECT_EQ(Instances(r), c.instances) << c.alert << ": " << expr << ": " << r.error;
  }
  // Both exporters of the metrics path answer their scrapes, fping or not.
  auto down = Query(prometheus_port_, AlertExpr("EcholarkDown"));
  EXPECT_TRUE(down.ok && down.series.empty()) << down.error;
}

}  // namespace
