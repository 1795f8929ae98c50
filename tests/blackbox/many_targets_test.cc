// The running binary with many targets: concurrent fping runs and the probe path.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

// The fake tool records each run's arguments in a file of its own under
// runs/, marks its start, and waits (at most five seconds) until `expect`
// runs have started before it answers every target with three replies. A
// run records how many runs had started when it stopped waiting, so runs
// that were not started together show up as a count below `expect`.
std::string RecordingFping(const std::string& dir, int expect = 1) {
  // The script touches its marker before it counts, so a run counts itself and `expect` 1 never
  // waits. $$ is the PID of the run's own shell, which keeps the files of concurrent runs apart.
  // The arguments are recorded before `shift 3` drops "-C 3 -q" and leaves the targets for the
  // reply loop. Markers are never removed: the runs of a second scrape count those of the first as
  // well, so exact records can only be compared after one scrape.
  return "mkdir -p " + dir + "/runs " + dir +
         "/started\n"
         "touch " +
         dir +
         "/started/$$\n"
         "i=0\n"
         "while [ \"$(ls " +
         dir + "/started | wc -l)\" -lt " + std::to_string(expect) +
         " ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done\n"
         "echo \"$(ls " +
         dir + "/started | wc -l) $*\" > " + dir +
         "/runs/$$\n"
         "shift 3\n"
         "for t in \"$@\"; do echo \"$t : 0.10 0.20 0.30\" >&2; done\n"
         "exit 0\n";
}

// Runs the service on a fake fping in a directory of the test's own. The fake lies in bin/ and
// leaves its records under fake/, where Runs() reads them.
class ManyTargets : public ::testing::Test {
 protected:
  // `expect_runs` has to be the number of runs that the scrape really starts. If it is higher,
  // each run waits out its five seconds; if it is lower, runs started one after another may go
  // unnoticed. `args` holds further flags, which follow --config on the command line.
  void StartWith(const std::string& targets, const std::string& extra, int expect_runs = 1,
                 std::vector<std::string> args = {}) {
    WriteFakeFping(dir_ / "bin", RecordingFping(dir_ / "fake", expect_runs));
    std::string config = service_.WriteConfig(targets, extra);
    args.insert(args.begin(), {"--config", config});
    ASSERT_TRUE(service_.Start(args, dir_ / "bin"));
    ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  }
  // Every test of this fixture thus also checks that the service exits with 0 on SIGTERM, so a
  // test must leave it running.
  void TearDown() override {
    service_.Signal(SIGTERM);
    EXPECT_EQ(service_.Wait(), 0);
  }

  // Returns each run's record, "<runs started> -C 3 -q <targets>", sorted by
  // the targets' order in the list (all test targets sort as they are listed).
  std::vector<std::string> Runs() const {
    // Each pair holds the sort key and the whole line. The key leaves out the leading count, which
    // would otherwise order the runs before their targets did.
    std::vector<std::pair<std::string, std::string>> runs;
    std::error_code ec;
    // The runs/ directory does not exist until a fake has run. With `ec` the iterator is then
    // simply at its end instead of throwing, and Runs() returns an empty list, which the tests for
    // refused requests rely on.
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "fake/runs", ec)) {
      std::string line = ReadFile(entry.path().string());
      if (!line.empty() && line.back() == '\n') line.pop_back();
      auto args = line.find(" -C");
      runs.emplace_back(args == std::string::npos ? line : line.substr(args), line);
    }
    std::sort(runs.begin(), runs.end());
    std::vector<std::string> out;
    for (auto& [key, line] : runs) out.push_back(line);
    return out;
  }

  // `dir_` must stay ahead of `service_`, which is built from it and, being destroyed first, never
  // outlives the directory.
  TempDir dir_;
  Service service_{dir_};
};

const char* kTenTargets =
    "[127.0.0.1, 127.0.0.2, 127.0.0.3, 127.0.0.4, 127.0.0.5, 127.0.0.6, 127.0.0.7, 127.0.0.8, "
    "127.0.0.9, 127.0.1.0]";

// Ten targets at three per run make runs of 3, 3, 3 and 1. The leading 4 in each record shows that
// all four had started before any of them answered.
TEST_F(ManyTargets, SplitsTenTargetsIntoFourConcurrentRunsAndAnswersAll) {
  StartWith(kTenTargets, "fping_targets_per_run: 3\n", 4);
  auto r = Get(service_.port(), "/metrics");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Runs(), (std::vector<std::string>{
                        "4 -C 3 -q 127.0.0.1 127.0.0.2 127.0.0.3",
                        "4 -C 3 -q 127.0.0.4 127.0.0.5 127.0.0.6",
                        "4 -C 3 -q 127.0.0.7 127.0.0.8 127.0.0.9",
                        "4 -C 3 -q 127.0.1.0",
                    }));
  for (const char* target : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                             "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9", "127.0.1.0"}) {
    EXPECT_THAT(r.body, HasSubstr("fping_rtt_count{target=\"" + std::string(target) + "\"} 3\n"));
  }
  // Five lines for each target and ten that do not depend on the number of targets: 60 here. A
  // target answered twice or an extra series would change the count.
  EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 10 * 5 + 10);
}

TEST_F(ManyTargets, WithoutTheSettingOneRunTakesEveryTarget) {
  StartWith(kTenTargets, "");
  ASSERT_EQ(Get(service_.port(), "/metrics").status, 200);
  EXPECT_EQ(Runs(), (std::vector<std::string>{
                        "1 -C 3 -q 127.0.0.1 127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5 127.0.0.6 "
                        "127.0.0.7 127.0.0.8 127.0.0.9 127.0.1.0"}));
}

// The seven targets split into 1 to 3, then 4, bad_name and 6, then 7. The invalid name keeps the
// whole second run from starting, so only two fakes ever run and the expected number is 2, not 3.
TEST_F(ManyTargets, AFailedRunLeavesOutOnlyItsTargets) {
  StartWith("[127.0.0.1, 127.0.0.2, 127.0.0.3, 127.0.0.4, bad_name, 127.0.0.6, 127.0.0.7]",
            "fping_targets_per_run: 3\n", 2);
  auto r = Get(service_.port(), "/metrics");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Runs(), (std::vector<std::string>{"2 -C 3 -q 127.0.0.1 127.0.0.2 127.0.0.3",
                                              "2 -C 3 -q 127.0.0.7"}));
  for (const char* kept : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.7"}) {
    EXPECT_THAT(r.body, HasSubstr("fping_sent_count{target=\"" + std::string(kept) + "\"} 3\n"));
  }
  // The valid neighbours of bad_name go with it, since a run is left out as a whole.
  for (const char* left_out : {"127.0.0.4", "bad_name", "127.0.0.6"}) {
    EXPECT_THAT(r.body, Not(HasSubstr(left_out)));
  }
  EXPECT_THAT(service_.Log(),
              HasSubstr("Error running fping: invalid target: bad_name (run 2 of 3: 3 targets "
                        "from 127.0.0.4 left out)"));
}

TEST_F(ManyTargets, ProbePathProbesExactlyTheNamedTargetsInOneRun) {
  // One target per run would split the configured list into ten runs; the two targets of the query
  // still share a single one.
  StartWith(kTenTargets, "probe_path: /probe\nfping_targets_per_run: 1\n");
  // %3A%3A1 is the escaped form of ::1, and the record below shows that fping gets it decoded.
  auto r = Get(service_.port(), "/probe?target=127.0.0.3&target=%3A%3A1");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Runs(), (std::vector<std::string>{"1 -C 3 -q 127.0.0.3 ::1"}));
  EXPECT_EQ(r.Header("content-type"),
            "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
  EXPECT_THAT(r.body, HasSubstr("fping_sent_count{target=\"127.0.0.3\"} 3\n"));
  EXPECT_THAT(r.body, HasSubstr("fping_rtt_count{target=\"::1\"} 3\n"));
  EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 2 * 5 + 10);
  EXPECT_THAT(service_.Log(), HasSubstr("Probing targets: [127.0.0.3 ::1]"));

  // This second probe adds a record of its own, so it has to come after the check of Runs().
  auto proto = Get(service_.port(), "/probe?target=127.0.0.3",
                   {"Accept: application/vnd.google.protobuf;proto=io.prometheus.client."
                    "MetricFamily;encoding=delimited",
                    "Accept-Encoding: zstd"});
  EXPECT_EQ(proto.status, 200);
  EXPECT_EQ(proto.Header("content-type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited; escaping=underscores");
  EXPECT_EQ(proto.Header("content-encoding"), "zstd");
}

TEST_F(ManyTargets, ProbePathRefusesBadQueriesWithoutStartingFping) {
  StartWith("[127.0.0.1]", "probe_path: /probe\nprobe_max_targets: 2\n");
  // Bodies are compared whole. In the case of a%0Ab the newline comes back as a backslash and an
  // n, so the answer stays on one line.
  static const struct {
    const char* target;
    const char* body;
  } cases[] = {
      {"/probe", "no target: name one or more with target=<host>\n"},
      {"/probe?module=x", "no target: name one or more with target=<host>\n"},
      {"/probe?target=127.0.0.1&target=127.0.0.2&target=127.0.0.3",
       "too many targets: 3 given, at most 2 allowed\n"},
      {"/probe?target=127.0.0.1&target=bad_name", "invalid target: \"bad_name\"\n"},
      {"/probe?target=a%0Ab", "invalid target: \"a\\nb\"\n"},
      // The resolver would probe 8.0.0.1 and 127.0.0.1 under these labels.
      {"/probe?target=010.0.0.1", "invalid target: \"010.0.0.1\"\n"},
      {"/probe?target=127.1", "invalid target: \"127.1\"\n"},
      {"/probe?target=%zz", "invalid query: invalid URL escape \"%zz\"\n"},
  };
  for (const auto& c : cases) {
    auto r = Get(service_.port(), c.target);
    EXPECT_EQ(r.status, 400) << c.target;
    EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8") << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
  // Checked once after all the cases: a run started by any one of them would have left its record.
  EXPECT_TRUE(Runs().empty());
}

TEST_F(ManyTargets, ProbePathIsAbsentWhenNotConfigured) {
  StartWith("[127.0.0.1]", "");
  auto r = Get(service_.port(), "/probe?target=127.0.0.1");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_TRUE(Runs().empty());
}

TEST_F(ManyTargets, ProbePathSharesTheRateLimiterOfTheMetricsPath) {
  // The allowance is two requests, and the interval of an hour keeps it from renewing during the
  // test. /metrics takes one and the first /probe the other. With a limiter for each path, the
  // second /probe would still get through.
  StartWith("[127.0.0.1]", "probe_path: /probe\n", 1,
            {"--use_ratelimit", "--rate_limit_size=2", "--rate_limit_interval=1h"});
  EXPECT_EQ(Get(service_.port(), "/metrics").status, 200);
  EXPECT_EQ(Get(service_.port(), "/probe?target=127.0.0.2").status, 200);
  auto limited = Get(service_.port(), "/probe?target=127.0.0.3");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, "rate limited");
  // The refused request started no fping.
  EXPECT_EQ(Runs().size(), 2u);
}

// Waits for SIGINT, then prints two rounds per target, as fping -C 3 -q
// does when interrupted; records each run's PID in pids/.
constexpr const char* kInterruptible =
    "mkdir -p $DIR/pids; touch $DIR/pids/$$\n"
    "shift 3\n"
    "trap 'for t in \"$@\"; do printf \"%s : 0.10 0.20\\n\" \"$t\" >&2; done; exit 0' INT\n"
    "sleep 1000 & wait\n";

TEST_F(ManyTargets, EveryRunAndTheProbePathStopAtTheScrapeDeadline) {
  // StartWith() is not used here because it would install the recording fake. The fake and DIR
  // must both be in place before Start(), since a process gets its environment when it is
  // launched.
  WriteFakeFping(dir_ / "bin", kInterruptible);
  service_.AddEnv("DIR=" + dir_.path().string());
  std::string config =
      service_.WriteConfig(kTenTargets, "fping_targets_per_run: 3\nprobe_path: /probe\n");
  ASSERT_TRUE(service_.Start({"--config", config}, dir_ / "bin"));
  ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();

  // Without the deadline reaching each run, this scrape would wait for ever.
  auto r = Get(service_.port(), "/metrics", {"X-Prometheus-Scrape-Timeout-Seconds: 1.5"});
  ASSERT_EQ(r.status, 200);
  // The full 60 lines show that each of the four runs was interrupted in time to print its
  // results, and not just the first.
  EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 10 * 5 + 10);
  // The count is 2 because the fake prints two rounds on SIGINT. The two targets checked belong to
  // the first and the last run.
  EXPECT_THAT(r.body, HasSubstr("fping_sent_count{target=\"127.0.0.1\"} 2\n"));
  EXPECT_THAT(r.body, HasSubstr("fping_sent_count{target=\"127.0.1.0\"} 2\n"));

  auto probe =
      Get(service_.port(), "/probe?target=127.0.0.5", {"X-Prometheus-Scrape-Timeout-Seconds: 1.5"});
  ASSERT_EQ(probe.status, 200);
  EXPECT_THAT(probe.body, HasSubstr("fping_rtt_count{target=\"127.0.0.5\"} 2\n"));

  std::error_code ec;
  std::size_t runs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "pids", ec)) {
    (void)entry;
    ++runs;
  }
  // Four runs for the scrape of ten targets at three per run, and one for the probe.
  EXPECT_EQ(runs, 4u + 1u);
  EXPECT_EQ(service_.Log().find("Error running fping"), std::string::npos);
}

// This is a plain TEST because the fixture's TearDown() expects exit status 0, while here the
// service must end by itself with 1.
TEST(ProbePathConfig, ACollidingProbePathFailsStartUp) {
  TempDir dir;
  Service service(dir);
  WriteFakeFping(dir / "bin", "exit 0\n");
  std::string config = service.WriteConfig("[127.0.0.1]", "probe_path: /metrics\n");
  // Start() succeeds even so: the refusal shows only in the exit status and on stderr.
  ASSERT_TRUE(service.Start({"--config", config}, dir / "bin"));
  EXPECT_EQ(service.Wait(), 1);
  EXPECT_THAT(service.Stderr(), HasSubstr("invalid probe path \"/metrics\""));
}

}  // namespace
