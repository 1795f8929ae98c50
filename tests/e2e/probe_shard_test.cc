// A real Prometheus spreads loopback targets over two echolark instances
// through their probe paths, with the shipped hashmod configuration.
#include <signal.h>

#include <chrono>
#include <exception>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "support/child.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/run_tool.h"
#include "support/service.h"
#include "support/temp_dir.h"
#include "support/url_encode.h"

namespace {

using namespace support;
using Labels = std::map<std::string, std::string>;

// Returns the label sets of an instant query's series, or nothing while
// Prometheus is not answering.
std::vector<Labels> QuerySeries(int port, const std::string& promql) {
  // HTTP/1.0 keeps Go from answering in chunks: the body ends where the connection does.
  auto r = ParseReply(RawExchange(port, "GET /api/v1/query?query=" + UrlEncode(promql) +
                                            " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
  if (r.status != 200) return {};
  std::vector<Labels> series;
  try {
    namespace pt = boost::property_tree;
    pt::ptree root;
    std::istringstream body(r.body);
    pt::read_json(body, root);
    for (const auto& [unused, entry] : root.get_child("data.result")) {
      Labels labels;
      for (const auto& [name, value] : entry.get_child("metric")) labels[name] = value.data();
      series.push_back(std::move(labels));
    }
  } catch (const std::exception&) {
    return {};
  }
  return series;
}

// Returns every target that the log's "Probing targets: [...]" lines name.
std::set<std::string> ProbedTargets(const std::string& log) {
  std::set<std::string> targets;
  static const std::regex kLine("Probing targets: \\[([^\\]]*)\\]");
  for (std::sregex_iterator it(log.begin(), log.end(), kLine), end; it != end; ++it) {
    std::istringstream words((*it)[1].str());
    for (std::string word; words >> word;) targets.insert(word);
  }
  return targets;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(ProbeShards, PrometheusSpreadsTargetsOverTwoExportersWithHashmod) {
  TempDir dir, dir_a, dir_b;
  Service a(dir_a), b(dir_b);
  // The real fping runs: only the loopback literals of the probes reach it.
  // The exporters' job scrapes their metrics path too, over the empty list
  // the kit asks such exporters to have.
  for (Service* s : {&a, &b}) {
    std::string config = s->WriteConfig("[]", "probe_path: /probe\n");
    ASSERT_TRUE(s->Start({"--config", config}));
    ASSERT_TRUE(s->WaitListening()) << s->Stderr();
  }

  std::filesystem::create_directories(dir / "targets");
  WriteFile(dir / "targets/loopback.yml",
            "- targets: [127.0.0.1, 127.0.0.2, 127.0.0.3, 127.0.0.4]\n");
  std::string config =
      ReadFile(std::string(ECHOLARK_TESTDATA) + "/../../examples/prometheus/probe-hashmod.yml");
  ASSERT_FALSE(config.empty());
  config = Replace(config, "/etc/prometheus/fping-targets/", dir / "targets/");
  config = Replace(config, "echolark-1:8080", "127.0.0.1:" + std::to_string(a.port()));
  config = Replace(config, "echolark-2:8080", "127.0.0.1:" + std::to_string(b.port()));
  // One probe of the real tool takes two seconds.
  config = Replace(config, "scrape_interval: 15s", "scrape_interval: 3s");
  config = Replace(config, "scrape_timeout: 10s", "scrape_timeout: 3s");
  WriteFile(dir / "prometheus.yml", config);

  const int prometheus_port = FreePort();
  Child prometheus;
  ASSERT_TRUE(
      prometheus.Start({"prometheus", "--config.file=" + (dir / "prometheus.yml"),
                        "--storage.tsdb.path=" + (dir / "tsdb"),
                        "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port)},
                       dir / "prometheus.out", dir / "prometheus.log"));

  const std::set<std::string> all{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
  std::vector<Labels> series;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A few scrapes: two rounds of both jobs after every target has a series.
  while (std::chrono::steady_clock::now() < deadline && !prometheus.Exited()) {
    series = QuerySeries(prometheus_port, "fping_sent_count");
    auto rounds =
        QuerySeries(prometheus_port, "count_over_time(up{echolark_scrape=\"probe\"}[1m]) >= 2");
    if (series.size() >= all.size() && rounds.size() >= all.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(prometheus.Stop(), 0) << ReadFile(dir / "prometheus.log");
  a.Signal(SIGTERM);
  b.Signal(SIGTERM);
  // What each was doing, should one not stop: its log and standard error.
  EXPECT_EQ(a.Wait(), 0) << a.Log() << a.Stderr();
  EXPECT_EQ(b.Wait(), 0) << b.Log() << b.Stderr();

  // Each target exactly once, named by the target itself.
  std::set<std::string> seen;
  for (const auto& labels : series) {
    SCOPED_TRACE(::testing::PrintToString(labels));
    EXPECT_EQ(labels.at("instance"), labels.at("target"));
    EXPECT_TRUE(seen.insert(labels.at("target")).second);
    EXPECT_EQ(labels.at("__name__"), "fping_sent_count");
  }
  EXPECT_EQ(seen, all) << ReadFile(dir / "prometheus.log");

  // Each exporter probed only its own shard, and the shards cover the list once.
  std::set<std::string> probed_a = ProbedTargets(a.Log()), probed_b = ProbedTargets(b.Log());
  std::set<std::string> both;
  for (const auto& t : probed_a) {
    if (probed_b.count(t) != 0) both.insert(t);
  }
  EXPECT_TRUE(both.empty()) << ::testing::PrintToString(both);
  std::set<std::string> either = probed_a;
  either.insert(probed_b.begin(), probed_b.end());
  EXPECT_EQ(either, all);
  for (const auto& labels : series) {
    const auto& shard = labels.at("job") == "fping-shard-0" ? probed_a : probed_b;
    EXPECT_EQ(shard.count(labels.at("target")), 1u) << labels.at("job");
  }
}

TEST(ProbeExamples, PassPromtool) {
  for (const char* name : {"probe.yml", "probe-hashmod.yml"}) {
    std::string path = std::string(ECHOLARK_TESTDATA) + "/../../examples/prometheus/" + name;
    auto checked = RunTool({"promtool", "check", "config", path}, "");
    EXPECT_EQ(checked.status, 0) << name << "\n" << checked.out << checked.err;
  }
}

}  // namespace
