// The probe child under deadlines: scrape timeouts, clients that go away, the stop.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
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
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kTimeoutHeader = "X-Prometheus-Scrape-Timeout-Seconds";

// Fake fping bodies. Each records "<its PID> <its background sleep's PID>"
// on one line of $PIDS once its trap is set; the sleep holds the output
// pipe, as a grandchild would.
//
// Sleeps for ever; SIGINT ends it.
constexpr const char* kForever = "sleep 1000 & echo \"$$ $!\" >> \"$PIDS\"; wait\n";
// Prints two rounds of results on SIGINT and exits 0, as fping -C 3 -q does.
constexpr const char* kInterruptible =
    "shift 3\n"
    "trap 'for t in \"$@\"; do printf \"%s : 0.10 0.20\\n\" \"$t\" >&2; done; exit 0' INT\n"
    "sleep 1000 & echo \"$$ $!\" >> \"$PIDS\"; wait\n";
// Takes no notice of SIGINT.
constexpr const char* kIgnoresInterrupt =
    "trap '' INT\nsleep 1000 & echo \"$$ $!\" >> \"$PIDS\"; wait\n";
// Answers at once but leaves the sleep holding the pipe.
constexpr const char* kLeavesGrandchild =
    "shift 3\nfor t in \"$@\"; do echo \"$t : 0.10 0.20 0.30\" >&2; done\n"
    "sleep 1000 & echo \"$$ $!\" >> \"$PIDS\"\nexit 0\n";
// Prints its one result line over and over, 100 MB in all, then marks its
// end in "$PIDS.done".
constexpr const char* kFloods =
    "echo \"$$\" >> \"$PIDS\"\n"
    "yes '127.0.0.1 : 0.10 0.20 0.30' | head -c 100000000 >&2\n"
    "touch \"$PIDS.done\"\n";
// Answers at once.
constexpr const char* kQuick =
    "shift 3\nfor t in \"$@\"; do echo \"$t : 0.10 0.20 0.30\" >&2; done\n";

std::vector<pid_t> ReadPids(const std::string& path) {
  std::istringstream in(ReadFile(path));
  std::vector<pid_t> pids;
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

// Reports whether `pid` is running (a zombie is not).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close == std::string::npos || line.size() < close + 3 || line[close + 2] != 'Z';
}

// Returns the PIDs among `pids` still running once `limit` has passed, or
// none as soon as all have ended.
std::vector<pid_t> StillRunningAfter(const std::vector<pid_t>& pids, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    std::vector<pid_t> running;
    for (pid_t pid : pids) {
      if (Running(pid)) running.push_back(pid);
    }
    if (running.empty() || Clock::now() >= deadline) return running;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

class Probe : public ::testing::Test {
 protected:
  void StartWith(const std::string& fping_body, const std::string& targets = "[127.0.0.1]") {
    WriteFakeFping(dir_ / "bin", fping_body);
    std::string config = service_.WriteConfig(targets);
    service_.AddEnv("PIDS=" + pids_);
    ASSERT_TRUE(service_.Start({"--config", config}, dir_ / "bin"));
    ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  }

  // Waits until `count` fakes have recorded themselves; returns their PIDs.
  std::vector<pid_t> AwaitFakes(std::size_t count) {
    const auto deadline = Clock::now() + seconds(20);
    while (Clock::now() < deadline) {
      std::istringstream in(ReadFile(pids_));
      std::size_t lines = 0;
      for (std::string line; std::getline(in, line);) ++lines;
      if (lines >= count) return ReadPids(pids_);
      std::this_thread::sleep_for(milliseconds(10));
    }
    ADD_FAILURE() << "only " << ReadFile(pids_) << " recorded";
    return ReadPids(pids_);
  }

  // Scrapes the metrics path with a scrape timeout of `timeout` and returns
  // the answer and how long it took.
  std::pair<Reply, Clock::duration> TimedScrape(const std::string& timeout) {
    const auto start = Clock::now();
    Reply response =
        Get(service_.port(), "/metrics", {std::string(kTimeoutHeader) + ": " + timeout});
    return {response, Clock::now() - start};
  }

  TempDir dir_;
  Service service_{dir_};
  std::string pids_ = dir_ / "pids";
};

class ClientGoesAway : public Probe, public ::testing::WithParamInterface<bool> {};

TEST_P(ClientGoesAway, EndsItsProbeAndEverythingInItsGroup) {
  const bool reset = GetParam();
  StartWith(kForever);
  int fd = Connect(service_.port());
  ASSERT_GE(fd, 0);
  std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  auto pids = AwaitFakes(1);
  if (reset) {
    linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  ::close(fd);

  EXPECT_THAT(StillRunningAfter(pids, milliseconds(1000)), ::testing::IsEmpty());
  EXPECT_THAT(service_.Log(), HasSubstr("the scrape was cancelled (1 targets)"));
  EXPECT_THAT(service_.Log(), Not(HasSubstr("Error running fping")));
  EXPECT_EQ(Get(service_.port(), "/").status, 200);
}

INSTANTIATE_TEST_SUITE_P(CloseOrReset, ClientGoesAway, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Reset" : "Close"; });

TEST_F(Probe, ScrapeTimeoutCutsTheProbeAndAnswersItsPartialResultsInTime) {
  StartWith(kInterruptible, "[127.0.0.1, 127.0.0.2]");
  auto [response, elapsed] = TimedScrape("2");
  EXPECT_LT(elapsed, seconds(2));
  EXPECT_EQ(response.status, 200);
  EXPECT_THAT(response.body, HasSubstr("fping_sent_count{target=\"127.0.0.1\"} 2\n"));
  EXPECT_THAT(response.body, HasSubstr("fping_rtt_count{target=\"127.0.0.2\"} 2\n"));
  EXPECT_THAT(StillRunningAfter(ReadPids(pids_), milliseconds(1000)), ::testing::IsEmpty());
  const std::string log = service_.Log();
  EXPECT_THAT(log, HasSubstr("[WARNING]"));
  EXPECT_THAT(log, HasSubstr("fping cut at the scrape deadline after "));
  EXPECT_THAT(log, HasSubstr("s (2 targets)"));
}

TEST_F(Probe, AProbeIgnoringTheInterruptIsKilledAndTheScrapeStillAnswersInTime) {
  StartWith(kIgnoresInterrupt);
  auto [response, elapsed] = TimedScrape("1.5");
  EXPECT_LT(elapsed, milliseconds(1500));
  EXPECT_EQ(response.status, 200);
  EXPECT_THAT(response.body, Not(HasSubstr("fping_sent_count")));
  EXPECT_THAT(StillRunningAfter(ReadPids(pids_), milliseconds(1000)), ::testing::IsEmpty());
  EXPECT_THAT(service_.Log(), HasSubstr(", killed (1 targets)"));
}

TEST_F(Probe, AProbePrintingFarTooMuchIsKilledAndItsRunFails) {
  StartWith(kFloods);
  // The scrape timeout bounds the scrape should the cut fail.
  Reply response = Get(service_.port(), "/metrics", {std::string(kTimeoutHeader) + ": 20"});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "");
  EXPECT_THAT(StillRunningAfter(ReadPids(pids_), milliseconds(1000)), ::testing::IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(pids_ + ".done"));
  // 64 KiB and 3 × (64 + 9) bytes for the one target.
  EXPECT_THAT(service_.Log(),
              HasSubstr("Error running fping: fping printed more than 65755 bytes"));
}

TEST_F(Probe, AnInvalidScrapeTimeoutIsIgnored) {
  StartWith(kQuick);
  for (const char* value : {"abc", "0", "-3", "1s"}) {
    auto [response, elapsed] = TimedScrape(value);
    EXPECT_EQ(response.status, 200) << value;
    EXPECT_THAT(response.body, HasSubstr("fping_sent_count{target=\"127.0.0.1\"} 3\n")) << value;
    EXPECT_THAT(service_.Log(), HasSubstr(std::string("Ignoring ") + kTimeoutHeader + " \"" +
                                          value + "\": not a positive number of seconds"));
  }
  EXPECT_THAT(service_.Log(), Not(HasSubstr("fping cut")));
}

TEST_F(Probe, AGrandchildHoldingThePipeNeitherStallsTheScrapeNorSurvivesIt) {
  StartWith(kLeavesGrandchild);
  auto response = Get(service_.port(), "/metrics");
  EXPECT_EQ(response.status, 200);
  EXPECT_THAT(response.body, HasSubstr("fping_sent_count{target=\"127.0.0.1\"} 3\n"));
  EXPECT_THAT(StillRunningAfter(ReadPids(pids_), milliseconds(1000)), ::testing::IsEmpty());
}

struct StopCase {
  const char* name;
  const char* fake;
  const char* body;  // what each scrape answers
};

class StopWithScrapesInFlight : public Probe, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopWithScrapesInFlight, AnswersThemAndLeavesNoChild) {
  constexpr int kScrapes = 20;
  StartWith(GetParam().fake);
  std::vector<std::future<Reply>> scrapes;
  for (int i = 0; i < kScrapes; ++i) {
    scrapes.push_back(
        std::async(std::launch::async, [&] { return Get(service_.port(), "/metrics"); }));
  }
  auto pids = AwaitFakes(kScrapes);
  const auto start = Clock::now();
  service_.Signal(SIGTERM);
  ASSERT_EQ(service_.Wait(seconds(10)), 0) << service_.Stderr();
  // The fakes would run for 1000 s: the stop ends on its one-second
  // deadline, with room for a sanitizer build on a busy machine (ThreadSanitizer
  // took 1.9 s here to answer and reap twenty scrapes).
  EXPECT_LT(Clock::now() - start, milliseconds(3000));
  // The service reaps its children before it exits, but a grandchild killed
  // with its group may still be on its way out on a busy machine: it has the
  // signal and will not run again, so a short wait for it is no leeway.
  EXPECT_THAT(StillRunningAfter(pids, milliseconds(1000)), ::testing::IsEmpty());
  for (auto& scrape : scrapes) {
    auto response = scrape.get();
    EXPECT_EQ(response.status, 200);
    EXPECT_THAT(response.body, HasSubstr(GetParam().body));
  }
  const std::string log = service_.Log();
  EXPECT_THAT(log,
              HasSubstr("Interrupting " + std::to_string(kScrapes) + " probe(s) still running"));
  EXPECT_THAT(log, HasSubstr("Exit exporter server completed"));
}

INSTANTIATE_TEST_SUITE_P(Probes, StopWithScrapesInFlight,
                         ::testing::Values(StopCase{"Interruptible", kInterruptible,
                                                    "fping_sent_count{target=\"127.0.0.1\"} 2\n"},
                                           StopCase{"IgnoringTheInterrupt", kIgnoresInterrupt, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Probe, ProbesGetTheOpenFileLimitTheServiceStartedWith) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max < 1024) GTEST_SKIP() << "hard limit too low";
  rlimit start = original;
  start.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &start), 0);
  const std::string seen = dir_ / "seen";
  StartWith("ulimit -n > " + seen + "\n" + kQuick);
  ::setrlimit(RLIMIT_NOFILE, &original);

  EXPECT_EQ(Get(service_.port(), "/metrics").status, 200);
  EXPECT_EQ(ReadFile(seen), "512\n");
}

TEST_F(Probe, RealFpingAnswersWithinTheScrapeTimeout) {
  if (!std::filesystem::exists("/usr/bin/fping")) GTEST_SKIP() << "fping is not installed";
  // No fake on PATH: only the loopback literal reaches the real tool.
  std::string config = service_.WriteConfig("[127.0.0.1]");
  ASSERT_TRUE(service_.Start({"--config", config}));
  ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  auto [response, elapsed] = TimedScrape("1.5");
  EXPECT_LT(elapsed, milliseconds(1500));
  EXPECT_EQ(response.status, 200);
  // Probes go out one second apart: the cut run sent one or two.
  EXPECT_THAT(response.body,
              ::testing::ContainsRegex("fping_sent_count\\{target=\"127.0.0.1\"\\} [12]\n"));
  EXPECT_THAT(response.body, HasSubstr("fping_lost_count{target=\"127.0.0.1\"} 0\n"));
  EXPECT_THAT(service_.Log(), HasSubstr("fping cut at the scrape deadline"));
}

// fping acts on SIGINT only at its next probe slot, a period away: with
// probes 3 s apart, SIGINT 1.2 s before a 5 s deadline came too late, and
// the kill a second later took everything measured.
TEST_F(Probe, RealFpingWithALongPeriodIsInterruptedInTimeToAnswer) {
  if (!std::filesystem::exists("/usr/bin/fping")) GTEST_SKIP() << "fping is not installed";
  std::string config = service_.WriteConfig("[127.0.0.1]", "fping_period: 3s\n");
  ASSERT_TRUE(service_.Start({"--config", config}));
  ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  auto [response, elapsed] = TimedScrape("5");
  EXPECT_LT(elapsed, seconds(5));
  EXPECT_EQ(response.status, 200);
  EXPECT_THAT(response.body,
              ::testing::ContainsRegex("fping_sent_count\\{target=\"127.0.0.1\"\\} [12]\n"));
  EXPECT_THAT(response.body, HasSubstr("fping_rtt_count{target=\"127.0.0.1\"} 1\n"));
}

TEST_F(Probe, ClosedStandardDescriptorsAreGuardedAtStart) {
  WriteFakeFping(dir_ / "bin", kQuick);
  std::string config = service_.WriteConfig();
  std::string binary = ECHOLARK_BINARY;
  std::vector<char*> argv{binary.data(), const_cast<char*>("--config"), config.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclose(&actions, 1);
  posix_spawn_file_actions_addclose(&actions, 2);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  bool listening = false;
  for (int i = 0; i < 1000 && !listening; ++i) {
    int fd = Connect(service_.port());
    listening = fd >= 0;
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(milliseconds(20));
  }
  std::vector<std::string> targets;
  for (int fd : {1, 2}) {
    targets.push_back(
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd))
            .string());
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(listening);
  EXPECT_EQ(targets, (std::vector<std::string>{"/dev/null", "/dev/null"}));
  EXPECT_THAT(service_.Log(), HasSubstr("Server gracefully stopped"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
