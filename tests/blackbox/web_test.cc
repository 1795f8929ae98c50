// The running binary: rate limiting, the landing page, the icon and the log file.
#include <signal.h>

#include <regex>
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

// Runs the binary with a fake fping that leaves one line in a file per run, so tests can tell
// whether a request caused a probe. There is no TearDown: each test calls StopService itself,
// which lets it read the log after the process has ended.
class Web : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> args) {
    WriteFakeFping(dir_ / "bin",
                   "echo run >> " + (dir_ / "runs") + "\necho '127.0.0.1 : 0.1 0.1 0.1'\n");
    args.insert(args.begin(), {"--config", service_.WriteConfig()});
    ASSERT_TRUE(service_.Start(args, dir_ / "bin"));
    ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  }
  int Runs() {
    // The file appears only with the first run, so a count of 0 relies on a missing file reading
    // as empty.
    std::string runs = ReadFile(dir_ / "runs");
    return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
  }
  void StopService() {
    // Log checks that follow this call see the output of the whole run, including lines written
    // during shutdown.
    service_.Signal(SIGTERM);
    EXPECT_EQ(service_.Wait(), 0);
  }

  TempDir dir_;
  Service service_{dir_};
};

TEST_F(Web, RateLimitRejectsWithoutProbingAndSparesOtherPaths) {
  // The interval of an hour keeps the allowance of 2 from renewing while the test runs.
  Start({"--use_ratelimit", "--rate_limit_size=2", "--rate_limit_interval=1h"});
  // These ten requests would use up the allowance of 2 if other paths were counted, and the first
  // scrape below would then be refused.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Get(service_.port(), "/").status, 200);
    EXPECT_EQ(Get(service_.port(), "/favicon.ico").status, 200);
  }
  EXPECT_EQ(Get(service_.port(), "/metrics").status, 200);
  EXPECT_EQ(Get(service_.port(), "/metrics").status, 200);
  auto limited = Get(service_.port(), "/metrics");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.Header("content-type"), "text/html");
  EXPECT_EQ(limited.body, "rate limited");
  // Three scrapes were requested but only two reached fping: the limiter answers 429 before a
  // collection starts.
  EXPECT_EQ(Runs(), 2);
  StopService();
  std::string log = service_.Log();
  EXPECT_THAT(log, HasSubstr("ratelimit middleware init\n"));
  // The interval given as 1h is logged in its long form, 1h0m0s, and the message ends in an empty
  // line.
  EXPECT_THAT(
      log, HasSubstr("ratelimit middleware init rateLimitInterval: 1h0m0s, rateLimitSize: 2\n\n"));
}

TEST_F(Web, BadLimiterSettingsLeaveTheMetricsPathUnlimited) {
  // A size of 0 is rejected when the limiter is set up. The service still starts and runs without
  // a limiter, so all three scrapes succeed.
  Start({"--use_ratelimit", "--rate_limit_size=0"});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(service_.port(), "/metrics").status, 200);
  StopService();
  EXPECT_THAT(service_.Log(),
              HasSubstr("ratelimit middleware init error: limit must be greater than zero"));
}

TEST_F(Web, LandingPageAndIcon) {
  Start({});
  // The query string must not keep the root path from matching.
  auto page = Get(service_.port(), "/?x=1");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("content-type"), "text/html; charset=UTF-8");
  EXPECT_THAT(page.body, HasSubstr("<title>echolark</title>"));
  EXPECT_THAT(page.body, HasSubstr("<a href=\"/metrics\">Metrics</a>"));
  EXPECT_THAT(page.body, HasSubstr("Version: 1.0.0"));
  EXPECT_EQ(Request(service_.port(), "POST", "/").status, 200);
  auto head = Request(service_.port(), "HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");

  // The landing page answers the root path alone; it does not catch unknown paths.
  auto missing = Get(service_.port(), "/index.html");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");

  auto icon = Get(service_.port(), "/favicon.ico");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.Header("content-type"), "image/x-icon");
  EXPECT_EQ(icon.body.size(), 4286u);
  // Neither the pages nor the icon may start a probe.
  EXPECT_EQ(Runs(), 0);
  StopService();
}

TEST_F(Web, LogFileCarriesStartAndStopInTheFileFormat) {
  Start({});
  StopService();
  std::string log = service_.Log();
  // [LEVEL] time  [path:line]:  message; the path is the one the compiler
  // was given, absolute or (under ccache's base_dir) relative.
  std::regex line(
      R"(\[INFO\] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)  \[[^\]]+\.cc:\d+\]:  Server is running on 127\.0\.0\.1:\d+\n)");
  // A search rather than a full match, because the log holds other lines too. The pattern accepts
  // an optional fraction of a second and either Z or a numeric offset, so it holds in any time
  // zone.
  EXPECT_TRUE(std::regex_search(log, line)) << log;
  EXPECT_THAT(log, HasSubstr("]:  Shutting down server...\n"));
  EXPECT_THAT(log, HasSubstr("]:  Exit exporter server completed\n"));
}

}  // namespace
