#include "metrics/fping_settings.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exporter/config.h"

namespace metrics {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Args = std::vector<std::string>;

const std::vector<std::string> kTargets = {"127.0.0.1", "::1"};

TEST(FpingArgs, PrintsEachCheckedSettingAsItsOption) {
  const struct {
    const char* name;
    std::function<void(exporter::Config&)> set;
    Args want;
  } cases[] = {
      {"nothing set", [](exporter::Config&) {}, {"-C", "3", "-q", "127.0.0.1", "::1"}},
      {"count",
       [](exporter::Config& c) { c.FpingCount = 5; },
       {"-C", "5", "-q", "127.0.0.1", "::1"}},
      {"every setting",
       [](exporter::Config& c) {
         c.FpingCount = 1;
         c.FpingInterval = milliseconds(2);
         c.FpingPeriod = seconds(2);
         c.FpingTimeout = milliseconds(250);
         c.FpingSize = 1400;
         c.FpingTos = 0x10;
         c.FpingTtl = 64;
         c.FpingSource = "::0:1";
         c.FpingIpVersion = 6;
       },
       {"-C",   "1",  "-q", "-i", "2",  "-p", "2000", "-t", "250",       "-b",
        "1400", "-O", "16", "-H", "64", "-S", "::1",  "-6", "127.0.0.1", "::1"}},
      {"limits",
       [](exporter::Config& c) {
         c.FpingInterval = milliseconds(1);
         c.FpingPeriod = milliseconds(10);
         c.FpingSize = 12;
         c.FpingTos = 255;
         c.FpingTtl = 1;
         c.FpingSource = "127.0.0.1";
         c.FpingIpVersion = 4;
       },
       {"-C", "3", "-q", "-i", "1", "-p", "10", "-b", "12", "-O", "255", "-H", "1", "-S",
        "127.0.0.1", "-4", "127.0.0.1", "::1"}},
  };
  for (const auto& c : cases) {
    exporter::Config config;
    c.set(config);
    std::vector<std::string> problems;
    EXPECT_EQ(FpingArgs(ReadFpingSettings(config, problems), kTargets), c.want) << c.name;
    EXPECT_EQ(problems, std::vector<std::string>{}) << c.name;
  }
}

TEST(ReadFpingSettings, RefusesWhatFpingWouldAndKeepsItsDefault) {
  const struct {
    std::function<void(exporter::Config&)> set;
    const char* problem;
  } cases[] = {
      {[](exporter::Config& c) { c.FpingCount = 0; }, "fping_count: 0 is out of range 1..10000"},
      {[](exporter::Config& c) { c.FpingCount = 10001; },
       "fping_count: 10001 is out of range 1..10000"},
      {[](exporter::Config& c) { c.FpingInterval = microseconds(500); },
       "fping_interval: 500µs is out of range 1ms..1h0m0s"},
      {[](exporter::Config& c) { c.FpingInterval = milliseconds(-5); },
       "fping_interval: -5ms is out of range 1ms..1h0m0s"},
      {[](exporter::Config& c) { c.FpingInterval = microseconds(1500); },
       "fping_interval: 1.5ms is not a whole number of milliseconds"},
      {[](exporter::Config& c) { c.FpingPeriod = milliseconds(9); },
       "fping_period: 9ms is out of range 10ms..1h0m0s"},
      {[](exporter::Config& c) { c.FpingTimeout = std::chrono::hours(2); },
       "fping_timeout: 2h0m0s is out of range 1ms..1h0m0s"},
      {[](exporter::Config& c) { c.FpingSize = 11; }, "fping_size: 11 is out of range 12..65487"},
      {[](exporter::Config& c) { c.FpingSize = 65488; },
       "fping_size: 65488 is out of range 12..65487"},
      {[](exporter::Config& c) { c.FpingTos = 256; }, "fping_tos: 256 is out of range 1..255"},
      {[](exporter::Config& c) { c.FpingTtl = 256; }, "fping_ttl: 256 is out of range 1..255"},
      {[](exporter::Config& c) { c.FpingIpVersion = 5; }, "fping_ip_version: 5 is neither 4 nor 6"},
      {[](exporter::Config& c) { c.FpingSource = "-f /etc/passwd"; },
       "fping_source: \"-f /etc/passwd\" is not an IP address"},
      {[](exporter::Config& c) { c.FpingSource = "localhost"; },
       "fping_source: \"localhost\" is not an IP address"},
      {[](exporter::Config& c) { c.FpingSource = "127.0.0.1 -x"; },
       "fping_source: \"127.0.0.1 -x\" is not an IP address"},
      // Leading zeros read as octal to some tools and as decimal to others.
      {[](exporter::Config& c) { c.FpingSource = "127.000.0.1"; },
       "fping_source: \"127.000.0.1\" is not an IP address"},
      {[](exporter::Config& c) { c.FpingSource = "fe80::1%eth0"; },
       "fping_source: \"fe80::1%eth0\" is not an IP address"},
      {[](exporter::Config& c) {
         c.FpingSource = "127.0.0.1";
         c.FpingIpVersion = 6;
       },
       "fping_source: 127.0.0.1 is an IPv4 address but fping_ip_version is 6"},
  };
  for (const auto& c : cases) {
    exporter::Config config;
    c.set(config);
    std::vector<std::string> problems;
    const FpingSettings settings = ReadFpingSettings(config, problems);
    EXPECT_EQ(problems, std::vector<std::string>{c.problem});
    // Everything else stands; only the bad value fell back.
    const Args args = FpingArgs(settings, {});
    for (const auto& arg : args) EXPECT_NE(arg, "-S") << c.problem;
    EXPECT_EQ(args[1], "3") << c.problem;
    EXPECT_LE(args.size(), 4u) << c.problem;  // at most -6 beside -C 3 -q
  }
}

TEST(ReadPacingSettings, TakesTheLimitsAndRefusesBadOnes) {
  exporter::Config config;
  config.FpingTargetsPerRunAuto = true;
  config.FpingMinInterval = milliseconds(1);
  config.FpingMaxRuns = 4;
  config.FpingBudget = seconds(30);
  std::vector<std::string> problems;
  EXPECT_EQ(ReadPacingSettings(config, problems),
            (PacingSettings{true, milliseconds(1), 4, milliseconds(30000)}));
  EXPECT_EQ(problems, std::vector<std::string>{});

  config.FpingMinInterval = microseconds(100);
  config.FpingMaxRuns = 0;
  config.FpingBudget = std::chrono::nanoseconds(0);
  EXPECT_EQ(ReadPacingSettings(config, problems), (PacingSettings{true}));
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "fping_min_interval: 100µs is out of range 1ms..1h0m0s",
                          "fping_max_runs: 0 is below 1",
                          "fping_budget: 0s is out of range 1ms..1h0m0s",
                      }));
}

}  // namespace
}  // namespace metrics
