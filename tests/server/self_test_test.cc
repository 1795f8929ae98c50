#include "server/self_test.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/error.h"

namespace server {
namespace {

process::Outcome exited(int code, std::string output) {
  process::Outcome outcome;
  outcome.state = process::ExitState{process::ExitState::Kind::kExited, code};
  outcome.output = std::move(output);
  return outcome;
}

// The endings the running binary cannot easily be made to show; the
// black-box tests cover what a fake fping prints.
TEST(JudgeSelfTest, FailsWhatNeverGaveAResult) {
  process::Outcome missing;
  missing.state = utils::Unexpected(utils::Error("exec: \"fping\": executable file not found"));
  process::Outcome slow = exited(0, "127.0.0.1 : 0.05\n");
  slow.cut = process::Cut::kDeadline;
  process::Outcome killed;
  killed.state = process::ExitState{process::ExitState::Kind::kSignaled, 9};

  const struct {
    const char* name;
    process::Outcome outcome;
    std::string prefix;
  } cases[] = {
      {"not found", missing,
       "Self-test failed: fping cannot be run: exec: \"fping\": executable file not found; "
       "every scrape will fail. Likely causes: fping is not installed or not on PATH; "},
      {"past the bound", slow, "Self-test failed: fping did not finish within 5 s; "},
      {"killed", killed, "Self-test failed: fping ended with signal: Killed and printed nothing; "},
      // A reply and a failed exit do not make a pass.
      {"reply but failed", exited(1, "127.0.0.1 : 0.05\n"),
       "Self-test failed: fping ended with exit status 1 and printed \"127.0.0.1 : 0.05\\n\"; "},
  };
  for (const auto& c : cases) {
    SelfTestVerdict verdict = JudgeSelfTest(c.outcome);
    EXPECT_FALSE(verdict.passed) << c.name;
    EXPECT_EQ(verdict.message.substr(0, c.prefix.size()), c.prefix) << c.name;
  }
}

// The self-test sends what scrapes send: their packet settings, not their
// timing, and loopback of the family the service is held to.
TEST(SelfTestArgs, CarryTheScrapesPacketSettings) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(SelfTestArgs(), (Args{"-C", "1", "-q", "127.0.0.1"}));

  metrics::FpingSettings scrape;
  scrape.count = 5;
  scrape.interval = std::chrono::milliseconds(2);
  scrape.period = std::chrono::milliseconds(500);
  scrape.size = 1400;
  scrape.tos = 16;
  scrape.ttl = 9;
  scrape.source = "::1";
  scrape.ip_version = 6;
  Args args = SelfTestArgs(scrape);
  ASSERT_GE(args.size(), 4U);
  EXPECT_EQ(Args(args.begin(), args.begin() + 3), (Args{"-C", "1", "-q"}));
  EXPECT_EQ(args.back(), "::1");
  Args options(args.begin() + 3, args.end() - 1);
  for (const char* expected : {"-b", "1400", "-O", "16", "-H", "9", "-S", "::1", "-6"}) {
    EXPECT_NE(std::find(options.begin(), options.end(), expected), options.end()) << expected;
  }
  for (const char* timing : {"-i", "-p"}) {
    EXPECT_EQ(std::find(options.begin(), options.end(), timing), options.end()) << timing;
  }
}

}  // namespace
}  // namespace server
