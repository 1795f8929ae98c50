// The running binary with fping's settings and pacing: what reaches fping's arguments, and what is
// refused.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_fping.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/service.h"
#include "support/temp_dir.h"

namespace {

using namespace support;
using ::testing::HasSubstr;
using ::testing::Not;
using Args = std::vector<std::string>;

constexpr const char* kTimeoutHeader = "X-Prometheus-Scrape-Timeout-Seconds: ";

// Returns `n` distinct loopback addresses, 127.0.<i/250>.<1 + i%250>, as a
// YAML flow sequence, and appends each to `list` when given.
std::string loopbackTargets(int n, std::vector<std::string>* list = nullptr) {
  std::string yaml = "[";
  for (int i = 0; i < n; ++i) {
    std::string target = fmt::format("127.0.{}.{}", i / 250, 1 + i % 250);
    if (list != nullptr) list->push_back(target);
    yaml += (i == 0 ? "" : ", ") + target;
  }
  return yaml + "]";
}

class FpingSettingsTest : public ::testing::Test {
 protected:
  void StartWith(const std::string& targets, const std::string& extra) {
    WriteRecordingFakeFping(dir_ / "bin", dir_ / "runs");
    ASSERT_TRUE(service_.Start({"--config", service_.WriteConfig(targets, extra)}, dir_ / "bin"));
    ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  }
  void TearDown() override {
    if (service_.pid() > 0 && !service_.Exited()) {
      service_.Signal(SIGTERM);
      EXPECT_EQ(service_.Wait(), 0);
    }
  }
  std::vector<Args> Runs() const { return RecordedRuns(dir_ / "runs"); }

  TempDir dir_;
  Service service_{dir_};
};

TEST_F(FpingSettingsTest, EverySettingReachesFpingsArgumentsExactly) {
  StartWith("[127.0.0.1, 127.0.0.2]",
            "probe_path: /probe\nfping_count: 2\nfping_interval: 5ms\nfping_period: 20ms\n"
            "fping_timeout: 0.1s\nfping_size: 100\nfping_tos: 0x10\nfping_ttl: 8\n"
            "fping_source: 127.0.0.1\nfping_ip_version: 4\n");
  auto r = Get(service_.port(), "/metrics");
  ASSERT_EQ(r.status, 200);
  const Args options = {"-C", "2",   "-q", "-i", "5",  "-p", "20", "-t",        "100",
                        "-b", "100", "-O", "16", "-H", "8",  "-S", "127.0.0.1", "-4"};
  Args scrape = options;
  scrape.insert(scrape.end(), {"127.0.0.1", "127.0.0.2"});
  EXPECT_EQ(Runs(), std::vector<Args>{scrape});
  EXPECT_THAT(r.body, HasSubstr("fping_sent_count{target=\"127.0.0.2\"} 2\n"));
  EXPECT_THAT(r.body, HasSubstr("fping_rtt_count{target=\"127.0.0.1\"} 2\n"));

  // The probe path runs fping with the same settings.
  ASSERT_EQ(Get(service_.port(), "/probe?target=127.0.0.9").status, 200);
  Args probe = options;
  probe.push_back("127.0.0.9");
  EXPECT_THAT(Runs(), ::testing::Contains(probe));
}

TEST_F(FpingSettingsTest, BadValuesAreListedByTheCheckAndNeverReachFping) {
  // Option-like and free text, out-of-range numbers, and times fping cannot take.
  const std::string bad =
      "fping_count: 0\n"
      "fping_interval: 500us\n"
      "fping_period: \"-f\"\n"
      "fping_timeout: 1.5ms\n"
      "fping_size: \"1 -x\"\n"
      "fping_tos: 300\n"
      "fping_ttl: -1\n"
      "fping_source: \"-f /etc/passwd\"\n"
      "fping_ip_version: 5\n"
      "fping_targets_per_run: fast\n"
      "fping_min_interval: 0s\n"
      "fping_max_runs: 0\n";
  const std::string path = service_.WriteConfig("[127.0.0.1]", bad);
  // The check lists every value; WriteConfig puts the extra lines after its own seven.
  ASSERT_TRUE(service_.Start({"--config", path, "--check_config"}));
  EXPECT_EQ(service_.Wait(), 1);
  const std::string err = service_.Stderr();
  for (const char* line : {
           ": yaml: line 9: cannot unmarshal !!str `-f` into duration\n",
           ": yaml: line 11: cannot unmarshal !!str `1 -x` into uint\n",
           ": yaml: line 13: cannot unmarshal !!int `-1` into uint\n",
           ": yaml: line 16: cannot unmarshal !!str `fast` into uint or auto\n",
           ": fping_count: 0 is out of range 1..10000\n",
           ": fping_interval: 500µs is out of range 1ms..1h0m0s\n",
           ": fping_timeout: 1.5ms is not a whole number of milliseconds\n",
           ": fping_tos: 300 is out of range 1..255\n",
           ": fping_ip_version: 5 is neither 4 nor 6\n",
           ": fping_source: \"-f /etc/passwd\" is not an IP address\n",
           ": fping_min_interval: 0s is out of range 1ms..1h0m0s\n",
           ": fping_max_runs: 0 is below 1\n",
       }) {
    EXPECT_THAT(err, HasSubstr(path + line));
  }

  // A lenient start logs them and keeps fping's defaults: nothing of the
  // bad text is on fping's command line.
  WriteRecordingFakeFping(dir_ / "bin", dir_ / "runs");
  ASSERT_TRUE(service_.Start({"--config", path}, dir_ / "bin"));
  ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  ASSERT_EQ(Get(service_.port(), "/metrics").status, 200);
  EXPECT_EQ(Runs(), (std::vector<Args>{{"-C", "3", "-q", "127.0.0.1"}}));
  EXPECT_THAT(service_.Log(), HasSubstr("Ignoring fping_source: \"-f /etc/passwd\" is not an IP "
                                        "address: the built-in value stays"));
}

TEST_F(FpingSettingsTest, PacingSplitsTheTargetsToFitTheScrapeTimeout) {
  const struct {
    const char* name;
    std::string extra;
    std::vector<std::string> headers;
    std::size_t runs;
    Args options;
  } cases[] = {
      // 600 targets × 3 probes at 10 ms take 18 s; 3.7 s remain of 5 s after
      // the interrupt's lead and the 100 ms timeout: 5 runs of 120.
      {"floor at fping's interval",
       "",
       {std::string(kTimeoutHeader) + "5"},
       5,
       {"-C", "3", "-q", "-t", "100"}},
      {"no header: the budget", "fping_budget: 5s\n", {}, 5, {"-C", "3", "-q", "-t", "100"}},
      {"a lower floor: one faster run",
       "fping_min_interval: 1ms\n",
       {std::string(kTimeoutHeader) + "5"},
       1,
       {"-C", "3", "-q", "-i", "1", "-t", "100"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> targets;
    StartWith(loopbackTargets(600, &targets),
              "fping_targets_per_run: auto\nfping_timeout: 100ms\n" + c.extra);
    auto r = Get(service_.port(), "/metrics", c.headers);
    ASSERT_EQ(r.status, 200);
    auto runs = Runs();
    ASSERT_EQ(runs.size(), c.runs);
    std::vector<std::string> seen;
    for (const auto& run : runs) {
      ASSERT_GT(run.size(), c.options.size());
      EXPECT_EQ(Args(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(c.options.size())),
                c.options);
      seen.insert(seen.end(), run.begin() + static_cast<std::ptrdiff_t>(c.options.size()),
                  run.end());
    }
    std::sort(seen.begin(), seen.end());
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(seen, targets);
    EXPECT_THAT(r.body, HasSubstr("fping_rtt_count{target=\"127.0.2.100\"} 3\n"));
    EXPECT_THAT(service_.Log(),
                HasSubstr(fmt::format("fping pacing: 600 targets in {} runs", c.runs)));
    service_.Signal(SIGTERM);
    EXPECT_EQ(service_.Wait(), 0);
    std::filesystem::remove_all(dir_ / "runs");
  }
}

TEST_F(FpingSettingsTest, PacingThatCannotFitWarnsOnceAndStillAnswers) {
  StartWith(loopbackTargets(600),
            "fping_targets_per_run: auto\nfping_timeout: 100ms\nfping_max_runs: 2\n");
  for (int i = 0; i < 2; ++i) {
    auto r = Get(service_.port(), "/metrics", {std::string(kTimeoutHeader) + "2"});
    ASSERT_EQ(r.status, 200);
    EXPECT_THAT(r.body, HasSubstr("fping_sent_count{target=\"127.0.2.100\"} 3\n"));
  }
  EXPECT_EQ(Runs().size(), 4u);
  const std::string log = service_.Log();
  const std::string warning =
      "fping pacing cannot fit 600 targets with 3 probes each into the scrape: 2 runs at the 10ms "
      "floor take 9.190s each";
  ASSERT_THAT(log, HasSubstr(warning));
  EXPECT_EQ(log.find(warning), log.rfind(warning));
}

}  // namespace
