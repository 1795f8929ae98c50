#include "server/self_test.h"

#include <string>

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

}  // namespace
}  // namespace server
