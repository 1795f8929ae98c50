// The running binary: what a scrape of the metrics path answers.
#include <signal.h>

#include <string>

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

// Starts the service binary against a scripted fping and checks over HTTP what its metrics path
// answers. StartWith takes the shell body of the fake, which prints the results and may append to
// files in dir_ that show how it was run. Get or Request then scrapes the service, and a test
// compares the reply with those files and the service's log. TearDown sends SIGTERM and expects
// exit status 0, so a test also fails when the service stops badly. The last test calls Start
// itself, to leave the fake out.
class Scrape : public ::testing::Test {
 protected:
  void StartWith(const std::string& fping_body, const std::string& targets = "[127.0.0.1]",
                 const std::string& extra = "", std::vector<std::string> args = {}) {
    // The fake and the configuration must both be on disk before Start, which is given the fake's
    // directory.
    WriteFakeFping(dir_ / "bin", fping_body);
    std::string config = service_.WriteConfig(targets, extra);
    args.insert(args.begin(), {"--config", config});
    ASSERT_TRUE(service_.Start(args, dir_ / "bin"));
    // Returns once the port takes connections, so a test can scrape at once without retrying.
    ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  }
  void TearDown() override {
    service_.Signal(SIGTERM);
    EXPECT_EQ(service_.Wait(), 0);
  }

  // Declared before service_, which is built from it; members are destroyed in reverse, so the
  // service goes before its directory.
  TempDir dir_;
  Service service_{dir_};
};

// router1 has two replies and one "-": sent 3, lost 1, sum 0.50 + 0.25 = 0.75, average 0.75 / 2 =
// 0.375. router2 has no reply at all, and its average is 0 rather than a division by zero.
TEST_F(Scrape, AnswersFiveGaugesPerKeyInTextFormat) {
  StartWith("echo \"$@\" >> " + (dir_ / "args") +
                "\necho 'router1 : 0.50 0.25 -' >&2\necho 'router2 : - - -' >&2\nexit 1\n",
            "[router1, router2]");
  auto r = Get(service_.port(), "/metrics");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"),
            "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
  EXPECT_EQ(r.Header("content-encoding"), std::nullopt);
  // The whole body is compared, so the order of families and targets and the HELP text are part of
  // what is fixed here.
  EXPECT_EQ(r.body,
            "# HELP fping_lost_count Number of lost probes\n"
            "# TYPE fping_lost_count gauge\n"
            "fping_lost_count{target=\"router1\"} 1\n"
            "fping_lost_count{target=\"router2\"} 3\n"
            "# HELP fping_rtt Average of measured latencies\n"
            "# TYPE fping_rtt gauge\n"
            "fping_rtt{target=\"router1\"} 0.375\n"
            "fping_rtt{target=\"router2\"} 0\n"
            "# HELP fping_rtt_count Number of measured latencies (successful probes)\n"
            "# TYPE fping_rtt_count gauge\n"
            "fping_rtt_count{target=\"router1\"} 2\n"
            "fping_rtt_count{target=\"router2\"} 0\n"
            "# HELP fping_rtt_sum Sum of measured latencies\n"
            "# TYPE fping_rtt_sum gauge\n"
            "fping_rtt_sum{target=\"router1\"} 0.75\n"
            "fping_rtt_sum{target=\"router2\"} 0\n"
            "# HELP fping_sent_count Number of sent probes\n"
            "# TYPE fping_sent_count gauge\n"
            "fping_sent_count{target=\"router1\"} 3\n"
            "fping_sent_count{target=\"router2\"} 3\n");
  // The fake appends its arguments, so one line means one run that took both targets together.
  EXPECT_EQ(ReadFile(dir_ / "args"), "-C 3 -q router1 router2\n");
  // Exit status 1 is logged, yet the results printed before it are still served with status 200.
  EXPECT_THAT(service_.Log(),
              HasSubstr("fping exit with non-zero status (expected when some hosts are "
                        "unreachable): exit status 1"));
}

// The fake adds one "run" line per start, so two lines show that POST and HEAD each probed,
// although HEAD returns no body.
TEST_F(Scrape, EveryMethodRunsACollectionAndHeadHasNoBody) {
  StartWith("echo run >> " + (dir_ / "runs") + "\necho '127.0.0.1 : 0.1 0.1 0.1'\n");
  EXPECT_EQ(Request(service_.port(), "POST", "/metrics").status, 200);
  auto head = Request(service_.port(), "HEAD", "/metrics");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(ReadFile(dir_ / "runs"), "run\nrun\n");
}

TEST_F(Scrape, RoutesCleanedPathsAndKeepsTheMetricsPatternExact) {
  StartWith("echo '127.0.0.1 : 0.1 0.1 0.1'\n");
  // The doubled slash is cleaned by a redirect that keeps the query; a trailing slash, below, is
  // not cleaned away and gets 404.
  auto redirect = Get(service_.port(), "//metrics?x=1");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.Header("location"), "/metrics?x=1");
  auto sub = Get(service_.port(), "/metrics/");
  EXPECT_EQ(sub.status, 404);
  EXPECT_EQ(sub.body, "404 page not found\n");
  EXPECT_EQ(sub.Header("x-content-type-options"), "nosniff");
}

class ConfiguredInvalidTarget : public Scrape, public ::testing::WithParamInterface<const char*> {};

// One bad target fails the run for the good one beside it too. The fake would create "runs" if it
// were started, so the missing file shows that the target was refused before fping ran.
TEST_P(ConfiguredInvalidTarget, FailsTheRunAndAnswersAnEmptyExposition) {
  const std::string target = GetParam();
  StartWith("echo never >> " + (dir_ / "runs") + "\n", "[127.0.0.1, \"" + target + "\"]");
  auto r = Get(service_.port(), "/metrics");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "runs"));
  EXPECT_THAT(service_.Log(), HasSubstr("Error running fping: invalid target: " + target));
}

// 0177.0.0.1 is a name by its labels but the resolver reads it as 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(Targets, ConfiguredInvalidTarget,
                         ::testing::Values("bad_name", "0177.0.0.1"),
                         [](const auto& info) { return info.index == 0 ? "BadName" : "Octal"; });

TEST_F(Scrape, NegotiatesProtobufAndCompression) {
  StartWith("echo '127.0.0.1 : 0.1 0.2 0.3'\n");
  // Both formats are acceptable to this client; protobuf wins by its higher weight, 0.7 against
  // 0.3.
  auto proto =
      Get(service_.port(), "/metrics",
          {"Accept: application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
           "encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3"});
  EXPECT_EQ(proto.Header("content-type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited; escaping=underscores");
  auto gz = Get(service_.port(), "/metrics", {"Accept-Encoding: gzip"});
  EXPECT_EQ(gz.Header("content-encoding"), "gzip");
  auto zs = Get(service_.port(), "/metrics", {"Accept-Encoding: zstd"});
  EXPECT_EQ(zs.Header("content-encoding"), "zstd");
  // An encoding the service does not offer leaves the body uncompressed, so its text can be
  // matched directly.
  auto br = Get(service_.port(), "/metrics", {"Accept-Encoding: br"});
  EXPECT_EQ(br.Header("content-encoding"), std::nullopt);
  EXPECT_THAT(br.body, HasSubstr("fping_rtt_count{target=\"127.0.0.1\"} 3"));
}

TEST_F(Scrape, KeysThatAreNotUtf8AreLeftOut) {
  // The shell's printf turns \377 into the byte 0xFF, which cannot occur in UTF-8. The second line
  // is well formed and must survive its neighbour.
  StartWith("printf '\\377bad : 0.1\\n127.0.0.1 : 0.1 0.1 0.1\\n'\n");
  auto r = Get(service_.port(), "/metrics");
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr("fping_sent_count{target=\"127.0.0.1\"} 3"));
  EXPECT_THAT(r.body, Not(HasSubstr("bad")));
}

TEST_F(Scrape, RealFpingProbesLoopback) {
  // Only loopback literals ever reach the real tool.
  std::string config = service_.WriteConfig("[127.0.0.1]");
  // No directory is passed, unlike in StartWith, so no fake stands in for the installed fping.
  ASSERT_TRUE(service_.Start({"--config", config}));
  ASSERT_TRUE(service_.WaitListening());
  auto r = Get(service_.port(), "/metrics");
  ASSERT_EQ(r.status, 200);
  // The newline closes the match, so 3 cannot be the start of a longer number such as 30.
  EXPECT_THAT(r.body, HasSubstr("fping_sent_count{target=\"127.0.0.1\"} 3\n"));
  EXPECT_THAT(r.body, HasSubstr("fping_lost_count{target=\"127.0.0.1\"} 0\n"));
  EXPECT_THAT(r.body, HasSubstr("fping_rtt_count{target=\"127.0.0.1\"} 3\n"));
}

}  // namespace
