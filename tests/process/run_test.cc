#include "platform/process/run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/look_path.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace process {
namespace {

using Kind = ExitState::Kind;

// Runs `script` through sh, found on the current PATH.
Outcome Shell(const std::string& script) {
  std::vector<std::string> args{"-c", script};
  return process::Run("sh", args);
}

// Waits a while for `pid` to be gone or a zombie (its new parent reaps it);
// returns whether it is.
bool GoneSoon(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Expects that the test process has no child left, reaped or not.
void ExpectNoChildren() {
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Run, ClassifiesTheEnding) {
  static const struct {
    const char* script;
    const char* output;
    ExitState state;
    const char* description;
  } cases[] = {
      {"echo hello", "hello\n", {Kind::kExited, 0}, "exit status 0"},
      {"echo out; exit 3", "out\n", {Kind::kExited, 3}, "exit status 3"},
      {"exit 255", "", {Kind::kExited, 255}, "exit status 255"},
      {"echo before; kill -KILL $$", "before\n", {Kind::kSignaled, SIGKILL}, "signal: Killed"},
      {"kill -TERM $$", "", {Kind::kSignaled, SIGTERM}, "signal: Terminated"},
      {"kill -SEGV $$", "", {Kind::kSignaled, SIGSEGV}, "signal: Segmentation fault"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Outcome outcome = Shell(c.script);
    ASSERT_TRUE(outcome.state.has_value()) << outcome.state.error().message();
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(*outcome.state, c.state);
    EXPECT_EQ(outcome.state->Describe(), c.description);
    EXPECT_EQ(outcome.state->Success(), c.state.code == 0 && c.state.kind == Kind::kExited);
    ExpectNoChildren();
  }
}

TEST(Run, JoinsOutputAndErrorInWriteOrder) {
  Outcome outcome = Shell("echo one; echo two >&2; echo three; echo four >&2");
  ASSERT_TRUE(outcome.state.has_value());
  EXPECT_EQ(outcome.output, "one\ntwo\nthree\nfour\n");
}

TEST(Run, PassesArgumentsUnchanged) {
  std::vector<std::string> args{
      "-c", "for a in \"$0\" \"$@\"; do printf '[%s]' \"$a\"; done", "sh", " spaced ", "", "-q"};
  Outcome outcome = process::Run("sh", args);
  ASSERT_TRUE(outcome.state.has_value());
  EXPECT_EQ(outcome.output, "[sh][ spaced ][][-q]");
}

TEST(Run, GivesTheNullDeviceAsStandardInput) {
  // A child reading its input must see end-of-file at once, not hang on
  // the service's own standard input.
  Outcome outcome = Shell("cat; readlink /proc/self/fd/0");
  ASSERT_TRUE(outcome.state.has_value());
  EXPECT_EQ(outcome.output, "/dev/null\n");
}

TEST(Run, ClosesEveryOtherDescriptorInTheChild) {
  // Opens descriptors without close-on-exec, as a socket library might.
  int low = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(low, 0);
  int high = ::dup2(low, 200);
  ASSERT_EQ(high, 200);
  // ls holds one descriptor of its own (3) for reading the directory.
  Outcome outcome = Shell("exec ls /proc/self/fd");
  ::close(low);
  ::close(high);
  ASSERT_TRUE(outcome.state.has_value());
  EXPECT_EQ(outcome.output, "0\n1\n2\n3\n");
}

TEST(Run, ClearsTheSignalMaskAndIgnoredSignals) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  struct sigaction old_int {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &old_int), 0);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  sigset_t old_mask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);

  Outcome outcome = Shell("exec grep -E '^Sig(Blk|Ign)' /proc/self/status");

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGINT, &old_int, nullptr);
  ASSERT_TRUE(outcome.state.has_value());
  unsigned long long blocked = 0;
  unsigned long long ignored = 0;
  ASSERT_EQ(std::sscanf(outcome.output.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
      << outcome.output;
  EXPECT_EQ(blocked, 0u);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM}) {
    EXPECT_EQ((ignored >> (sig - 1)) & 1u, 0u) << "signal " << sig << " ignored in the child";
  }
}

TEST(Run, ReadsMegabytesOfOutput) {
  Outcome outcome = Shell("head -c 8388608 /dev/zero; echo tail >&2");
  ASSERT_TRUE(outcome.state.has_value());
  ASSERT_EQ(outcome.output.size(), 8388608u + 5u);
  EXPECT_EQ(outcome.output.substr(8388608), "tail\n");
  EXPECT_EQ(outcome.output.find_first_not_of('\0'), 8388608u);
}

TEST(Run, StopsReadingPastTheOutputLimitAndKillsTheChild) {
  static const struct {
    const char* script;
    std::size_t limit;
    bool overflowed;
  } cases[] = {
      {"yes | head -c 4096", 4096, false},
      {"yes | head -c 4097", 4096, true},
      {"echo x", 0, true},
      // These never end by themselves: only the kill of the group ends the run.
      {"exec yes", 1048576, true},
      {"yes & wait", 1048576, true},
  };
  std::string ys;
  for (std::size_t i = 0; i < 1048576 / 2; ++i) ys += "y\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    RunOptions options;
    options.max_output = c.limit;
    std::vector<std::string> args{"-c", c.script};
    Outcome outcome = process::Run("sh", args, options);
    EXPECT_EQ(outcome.overflowed, c.overflowed);
    EXPECT_EQ(outcome.output, ys.substr(0, c.limit));
    if (c.overflowed) {
      ASSERT_FALSE(outcome.state.has_value());
      EXPECT_EQ(outcome.state.error().message(),
                "output exceeds " + std::to_string(c.limit) + " bytes");
    } else {
      ASSERT_TRUE(outcome.state.has_value()) << outcome.state.error().message();
      EXPECT_TRUE(outcome.state->Success());
    }
    ExpectNoChildren();
  }
}

TEST(Run, EndsWithTheChildAndKillsWhatHoldsThePipe) {
  // The grandchild keeps the pipe open; the run must not wait for it.
  Outcome outcome = Shell("(sleep 30; echo late) & echo $!; echo early");
  ASSERT_TRUE(outcome.state.has_value());
  ASSERT_TRUE(outcome.state->Success());
  std::istringstream lines(outcome.output);
  pid_t grandchild = 0;
  std::string rest;
  lines >> grandchild >> rest;
  EXPECT_EQ(rest, "early");
  EXPECT_TRUE(GoneSoon(grandchild)) << "grandchild " << grandchild << " outlived the run";
  ExpectNoChildren();
}

TEST(Run, RunsConcurrentlyFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kRuns = 10;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRuns; ++i) {
        std::string expected = std::to_string(t) + ":" + std::to_string(i) + "\n";
        Outcome outcome = Shell("echo " + std::to_string(t) + ":" + std::to_string(i));
        if (!outcome.state || !outcome.state->Success() || outcome.output != expected) {
          ++failures[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0);
  ExpectNoChildren();
}

TEST(Run, FailsToStartAMissingProgram) {
  std::vector<std::string> args;
  Outcome outcome = process::Run("echolark-no-such-program", args);
  ASSERT_FALSE(outcome.state.has_value());
  EXPECT_EQ(outcome.state.error().message(),
            "exec: \"echolark-no-such-program\": executable file not found in $PATH");
  EXPECT_EQ(outcome.output, "");
}

// Makes a scratch directory holding an executable script `tool`, and
// restores the working directory and PATH when done.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    ASSERT_FALSE(dir_.empty());
    support::WriteFile(scratch_ / "tool", "#!/bin/sh\necho ran\n", 0700);
    std::filesystem::create_directory(dir_ / "plain");
    support::WriteFile(scratch_ / "plain/tool", "not executable\n");
    old_cwd_ = std::filesystem::current_path();
    const char* path = std::getenv("PATH");
    old_path_ = path == nullptr ? "" : path;
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    ::setenv("PATH", old_path_.c_str(), 1);
  }

  support::TempDir scratch_;
  std::filesystem::path dir_;
  std::filesystem::path old_cwd_;
  std::string old_path_;
};

TEST_F(ScratchDir, LookPathSearchesInOrderAndRefusesRelativeMatches) {
  std::filesystem::current_path(dir_);
  const std::string abs = dir_.string();
  const std::string refused =
      "exec: \"tool\": cannot run executable found relative to current directory";
  const std::string missing = "exec: \"tool\": executable file not found in $PATH";
  static const struct {
    std::string path_list;
    std::string want;  // the found path, or the error text
    bool ok;
  } cases[] = {
      {abs, abs + "/tool", true},
      {"/nonexistent:" + abs, abs + "/tool", true},
      {abs + "/plain:" + abs, abs + "/tool", true},  // skips a file without execute permission
      {".", refused, false},
      {":/usr/bin", refused, false},  // an empty entry is the working directory
      {"/usr/bin:", refused, false},
      {"plain/..", refused, false},       // any relative entry
      {abs + ":.", abs + "/tool", true},  // the first match wins
      {"", missing, false},               // an empty PATH has no entries
      {"/nonexistent", missing, false},
      {abs + "/plain", missing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path_list);
    auto found = LookPath("tool", c.path_list);
    ASSERT_EQ(found.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *found : found.error().message(), c.want);
  }
}

TEST_F(ScratchDir, RunRefusesAProgramFoundThroughDot) {
  std::filesystem::current_path(dir_);
  ::setenv("PATH", (".:" + old_path_).c_str(), 1);
  std::vector<std::string> args;
  Outcome outcome = process::Run("tool", args);
  ASSERT_FALSE(outcome.state.has_value());
  EXPECT_EQ(outcome.state.error().message(),
            "exec: \"tool\": cannot run executable found relative to current directory");

  ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  outcome = process::Run("tool", args);
  ASSERT_TRUE(outcome.state.has_value());
  EXPECT_EQ(outcome.output, "ran\n");
}

}  // namespace
}  // namespace process
