#include "metrics/fping_run.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_fping.h"
#include "support/log_capture.h"

namespace metrics {
namespace {

using support::FakeFping;
using support::LogCapture;

// Names a scratch file that the echo fake writes its arguments into.
class RecordFile {
 public:
  RecordFile() {
    path_ = std::filesystem::temp_directory_path() /
            ("echolark-fping-args-" + std::to_string(::getpid()));
    std::filesystem::remove(path_);
    ::setenv("FAKE_FPING_RECORD", path_.c_str(), 1);
  }
  ~RecordFile() {
    ::unsetenv("FAKE_FPING_RECORD");
    std::filesystem::remove(path_);
  }
  bool Exists() const { return std::filesystem::exists(path_); }
  // Returns the recorded arguments, one per line.
  std::vector<std::string> Args() const {
    std::ifstream in(path_);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }

 private:
  std::filesystem::path path_;
};

TEST(RunFping, StopsAtTheFirstInvalidTargetWithoutStartingFping) {
  FakeFping fake("echo");
  static const struct {
    std::vector<std::string> targets;
    const char* error;
  } cases[] = {
      {{"127.0.0.1", "bad_name", "also bad"}, "invalid target: bad_name"},
      {{"router1", ""}, "invalid target: "},
      {{" \t "}, "invalid target:  \t "},
      {{"-q"}, "invalid target: -q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    RecordFile record;
    auto result = runFping(c.targets);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_FALSE(record.Exists());
  }
}

TEST(RunFping, PassesTheTargetsUntrimmedAfterTheFixedArguments) {
  FakeFping fake("echo");
  static const struct {
    std::vector<std::string> targets;
    std::vector<std::string> args;
    FpingResult want;
  } cases[] = {
      {{" router1 ", "router1", "10.0.0.1"},
       {"-C", "3", "-q", " router1 ", "router1", "10.0.0.1"},
       {{"router1", {3, 0, 3, 0.6}}, {"10.0.0.1", {3, 0, 3, 0.6}}}},
      {{}, {"-C", "3", "-q"}, {}},
  };
  for (const auto& c : cases) {
    RecordFile record;
    auto result = runFping(c.targets);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(record.Args(), c.args);
    ASSERT_EQ(result->size(), c.want.size());
    for (const auto& [key, stats] : c.want) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(result->contains(key));
      EXPECT_EQ(result->at(key).Sent, stats.Sent);
      EXPECT_EQ(result->at(key).RTTCount, stats.RTTCount);
      EXPECT_DOUBLE_EQ(result->at(key).RTTSum, stats.RTTSum);
    }
  }
}

// The ending is the caller's to judge: the run itself logs nothing of it.
TEST(RunFping, ParsesTheOutputOfAnUnsuccessfulRunAndReturnsItsEnding) {
  auto log = LogCapture::Start();
  using Kind = process::ExitState::Kind;
  static const struct {
    const char* scenario;
    FpingResult want;
    process::ExitState ending;
  } cases[] = {
      {"fixed",
       {{"router1", {3, 1, 2, 0.75}}, {"router2", {3, 3, 0, 0}}, {"ICMP", {4, 0, 0, 0}}},
       {Kind::kExited, 1}},
      {"killed", {{"router1", {3, 0, 3, 0.6000000000000001}}}, {Kind::kSignaled, SIGKILL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    FakeFping fake(c.scenario);
    auto run = runFpingLines(std::vector<std::string>{"router1"});
    ASSERT_TRUE(run.has_value()) << run.error().message();
    FpingResult result;
    addLines(result, run->lines);
    EXPECT_EQ(result, c.want);
    EXPECT_EQ(run->state, c.ending);
    EXPECT_EQ(run->cut, process::Cut::kNone);
    EXPECT_FALSE(run->killed);
  }
  EXPECT_EQ(log->Count(), 0u);
}

TEST(RunFping, FailsOnAnOverLongLineAndOnAStartFailure) {
  const std::string original_path = std::getenv("PATH");
  static const struct {
    const char* scenario;  // null: PATH holds no fping at all
    const char* error;
  } cases[] = {
      {"longline", "scanner error: line longer than 65535 bytes"},
      {nullptr,
       "fping execution failed: exec: \"fping\": executable file not found in $PATH, output: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::unique_ptr<FakeFping> fake;
    if (c.scenario != nullptr) {
      fake = std::make_unique<FakeFping>(c.scenario);
    } else {
      FakeFping::SetPath("/nonexistent");
    }
    auto result = runFping(std::vector<std::string>{"router1"});
    FakeFping::SetPath(original_path);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.error);
  }
}

TEST(RunFping, RefusesAnFpingFoundThroughTheWorkingDirectory) {
  const std::string original_path = std::getenv("PATH");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(support::FakeFpingDir("echo"));
  FakeFping::SetPath(":" + original_path);
  auto result = runFping(std::vector<std::string>{"router1"});
  FakeFping::SetPath(original_path);
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "fping execution failed: exec: \"fping\": cannot run executable found relative to "
            "current directory, output: ");
}

TEST(RunFping, GivesAnEmptyResultForNoOutput) {
  FakeFping fake("silent");
  auto result = runFping(std::vector<std::string>{"router1"});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->empty());
}

// Returns true when the loopback interface holds ::1.
bool HasIpv6Loopback() {
  std::ifstream in("/proc/net/if_inet6");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("00000000000000000000000000000001")) return true;
  }
  return false;
}

TEST(RunFping, AnswersWhatWasMeasuredWhenCutAtTheDeadline) {
  FakeFping fake("interruptible");
  auto log = LogCapture::Start();
  utils::Context context;
  // SIGINT comes kInterruptLead before the deadline, once the fake has set its trap.
  context.SetDeadline(std::chrono::steady_clock::now() + kInterruptLead +
                      std::chrono::milliseconds(300));
  std::vector<std::string> targets{"router1", "router2"};
  auto result = runFping(targets, &context);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(*result,
            (FpingResult{{"router1", {2, 0, 2, 0.1 + 0.2}}, {"router2", {2, 0, 2, 0.1 + 0.2}}}));
  auto warnings = log->Matching("fping cut at the scrape deadline after ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("s (2 targets)"), std::string::npos) << warnings[0];
}

TEST(RunFping, FailsWhenTheScrapeIsCancelled) {
  FakeFping fake("interruptible");
  auto log = LogCapture::Start();
  utils::Context context;
  std::thread client([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    context.Cancel();
  });
  std::vector<std::string> targets{"router1"};
  auto result = runFping(targets, &context);
  client.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "scrape cancelled");
  EXPECT_EQ(log->Matching("the scrape was cancelled (1 targets)").size(), 1u);
}

TEST(RunFping, ProbesLoopbackWithTheRealFping) {
  // Only loopback literals ever reach the real tool.
  std::vector<std::string> targets{"127.0.0.1"};
  if (HasIpv6Loopback()) targets.push_back("::1");
  if (!std::filesystem::exists("/usr/bin/fping")) GTEST_SKIP() << "fping is not installed";
  auto result = runFping(targets);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_EQ(result->size(), targets.size());
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(result->contains(target));
    const FpingStats& stats = result->at(target);
    EXPECT_EQ(stats.Sent, 3);
    EXPECT_EQ(stats.Lost + stats.RTTCount, 3);
    EXPECT_GT(stats.RTTCount, 0);
    EXPECT_GT(stats.RTTSum, 0);
  }
}

}  // namespace
}  // namespace metrics
