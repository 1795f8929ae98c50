// The real fping over 2,000 loopback addresses, paced by echolark to a 10 s scrape timeout.
#include <signal.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/run_tool.h"
#include "support/service.h"
#include "support/temp_dir.h"

namespace {

using namespace support;
using ::testing::HasSubstr;

// Returns why the real fping cannot probe loopback here, or "" when it can.
std::string whyNoRealFping() {
  if (!HaveTool("fping")) return "fping is not installed";
  auto run = RunTool({"fping", "-C", "1", "-q", "127.0.0.1"}, "");
  // Status 4: no raw socket, for want of root or CAP_NET_RAW on the binary.
  if (run.status == 4) return "fping cannot open its raw socket (needs root or CAP_NET_RAW)";
  if (run.status != 0)
    return fmt::format("fping -C 1 -q 127.0.0.1 ended {}: {}", run.status, run.err);
  return "";
}

TEST(PacedFping, TwoThousandLoopbackTargetsEachGetThreeProbesInATenSecondScrape) {
  if (auto why = whyNoRealFping(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  Service service(dir);
  // Distinct addresses of 127.0.0.0/8 only: every one answers on loopback.
  std::vector<std::string> targets;
  for (int i = 0; i < 2000; ++i) {
    targets.push_back(fmt::format("127.{}.{}.{}", 1 + i / 62500, (i / 250) % 250, 1 + i % 250));
  }
  const std::string list = fmt::format("[{}]", fmt::join(targets, ", "));
  ASSERT_TRUE(
      service.Start({"--config", service.WriteConfig(list, "fping_targets_per_run: auto\n")}));
  ASSERT_TRUE(service.WaitListening()) << service.Stderr();

  auto r = Get(service.port(), "/metrics", {"X-Prometheus-Scrape-Timeout-Seconds: 10"});
  ASSERT_EQ(r.status, 200);
  for (const auto& target : targets) {
    ASSERT_THAT(r.body, HasSubstr(fmt::format("fping_rtt_count{{target=\"{}\"}} 3\n", target)));
  }
  const std::string log = service.Log();
  EXPECT_THAT(log, HasSubstr("fping pacing: 2000 targets in 8 runs of at most 250 at a 10ms"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("fping cut at the scrape deadline")));
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0);
}

}  // namespace
