// The running binary under a limit on its threads: start-up, scrapes and probe runs that
// cannot have the thread they need.
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_fping.h"
#include "support/http_client.h"
#include "support/service.h"
#include "support/task_limit.h"
#include "support/temp_dir.h"

namespace {

using namespace support;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kNoThread = "resource temporarily unavailable";

// The threads the service needs to serve: the entry, the serving task, the
// signal task and the second I/O thread.
constexpr int kServingThreads = 4;

// ThreadSanitizer's runtime runs a thread of its own in the service, which
// the limit counts too.
#if defined(__SANITIZE_THREAD__)
constexpr int kRuntimeThreads = 1;
#else
constexpr int kRuntimeThreads = 0;
#endif

void ExpectInOrder(const std::string& text, const std::vector<std::string>& needles) {
  std::size_t last = 0;
  for (const auto& needle : needles) {
    std::size_t at = text.find(needle, last);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << needle << "\n---\n" << text;
    last = at + needle.size();
  }
}

// Starts `service` with at most `tasks` threads and processes, a quick
// fake fping and `config` appended to its configuration; returns false,
// with the reason in `why`, when no such limit can be set here.
bool StartLimited(Service& service, const TempDir& dir, int tasks, std::string& why,
                  const std::string& targets = "[127.0.0.1]", const std::string& config = "",
                  const std::vector<std::string>& args = {}) {
  WriteFakeFping(dir / "bin", kLossyFping);
  std::vector<std::string> argv{"--config", service.WriteConfig(targets, config)};
  argv.insert(argv.end(), args.begin(), args.end());
  auto limit = TaskLimit(tasks + kRuntimeThreads, dir, why);
  if (!limit) return false;
  service.SetLauncher(*limit);
  // The leak check of a sanitized build runs on a thread of its own at
  // exit, which the limit would refuse.
  service.AddEnv("ASAN_OPTIONS=detect_leaks=0");
  EXPECT_TRUE(service.Start(argv, dir / "bin"));
  return true;
}

TEST(ThreadLimit, StartUpThatCannotStartAThreadEndsWithStatusOne) {
  const std::string no_thread = std::string(": ") + kNoThread;
  const struct {
    int tasks;
    std::vector<std::string> args;
    std::string error;                // the last line on stderr
    std::vector<std::string> logged;  // in this order
  } cases[] = {
      {1,
       {},
       "cannot start the serving task" + no_thread,
       {"SetUp error: cannot start the serving task" + no_thread}},
      // Rate limiting goes without its refill task, and start-up goes on to
      // the next thread it needs.
      {1,
       {"--use_ratelimit"},
       "cannot start the serving task" + no_thread,
       {"ratelimit middleware init error: cannot start refill task" + no_thread,
        "SetUp error: cannot start the serving task" + no_thread}},
      {2,
       {},
       "cannot start the signal task" + no_thread,
       {"Run error: cannot start the signal task" + no_thread, "Stopping Server",
        "Server gracefully stopped", "Exit exporter server completed"}},
      {3,
       {},
       "http: cannot start an I/O thread" + no_thread,
       {"ListenAndServe Error: http: cannot start an I/O thread" + no_thread,
        "Run error: http: cannot start an I/O thread" + no_thread, "Stopping Server",
        "Server gracefully stopped", "Exit exporter server completed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tasks << " tasks " << testing::PrintToString(c.args));
    TempDir dir;
    Service service(dir);
    std::string why;
    if (!StartLimited(service, dir, c.tasks, why, "[127.0.0.1]", "", c.args)) GTEST_SKIP() << why;

    ASSERT_EQ(service.Wait(), 1) << service.Stderr();
    EXPECT_THAT(service.Stderr(), EndsWith("\n" + c.error + "\n"));
    EXPECT_THAT(service.Stderr(), Not(HasSubstr("terminate")));
    ExpectInOrder(service.Log(), c.logged);
  }
}

TEST(ThreadLimit, ScrapeWithoutAHandlerThreadGets503AndTheConnectionCloses) {
  TempDir dir;
  Service service(dir);
  std::string why;
  if (!StartLimited(service, dir, kServingThreads, why)) GTEST_SKIP() << why;
  ASSERT_TRUE(service.WaitListening()) << service.Stderr();

  RawClient client(service.port());
  ASSERT_TRUE(client.Send("GET /metrics HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto reply = client.Read();
  ASSERT_TRUE(reply) << "no answer to the scrape";
  EXPECT_EQ(reply->status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(reply->Header("connection"), "close");
  EXPECT_EQ(reply->Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply->body, "503 Service Unavailable\n");
  EXPECT_TRUE(client.ReadsClose());
  EXPECT_THAT(service.Log(),
              HasSubstr(std::string("http: cannot start a handler thread: ") + kNoThread));

  // What needs no thread of its own is still served.
  EXPECT_EQ(Get(service.port(), "/").status, 200);

  // No request is left running, so the stop ends before its deadline.
  service.Signal(SIGTERM);
  ASSERT_EQ(service.Wait(std::chrono::seconds(5)), 0) << service.Stderr();
  ExpectInOrder(service.Log(), {"Stopping Server", "Server gracefully stopped"});
  EXPECT_THAT(service.Log(), Not(HasSubstr("timed out")));
}

TEST(ThreadLimit, ConcurrentRunWithoutAThreadFailsAsAFailedRun) {
  TempDir dir;
  Service service(dir);
  std::string why;
  // Room for the scrape's handler thread and nothing more: the first run
  // gets no thread of its own, and the second no fping process.
  if (!StartLimited(service, dir, kServingThreads + 1, why, "[127.0.0.1, 127.0.0.2]",
                    "fping_targets_per_run: 1\n")) {
    GTEST_SKIP() << why;
  }
  ASSERT_TRUE(service.WaitListening()) << service.Stderr();

  auto reply = Get(service.port(), "/metrics");
  EXPECT_NE(reply.status, 0) << "no answer to the scrape";
  EXPECT_THAT(service.Log(),
              HasSubstr(std::string("Error running fping: cannot start a "
                                    "thread for the run: ") +
                        kNoThread + " (run 1 of 2: 1 targets from 127.0.0.1 left out)"));
  service.Signal(SIGTERM);
  ASSERT_EQ(service.Wait(std::chrono::seconds(5)), 0) << service.Stderr();
}

}  // namespace
