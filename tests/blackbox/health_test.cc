// The running binary's health routes: /-/healthy and /-/ready, and the paths they reserve.
#include <signal.h>

#include <algorithm>
#include <chrono>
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

class Health : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every run of the tool leaves a line, so a test can tell that none ran.
    WriteFakeFping(dir_ / "bin",
                   "echo run >> " + (dir_ / "runs") + "\necho '127.0.0.1 : 0.1 0.1 0.1' >&2\n");
  }
  void Start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", service_.WriteConfig()});
    ASSERT_TRUE(service_.Start(args, dir_ / "bin"));
    ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  }
  int Runs() {
    std::string runs = ReadFile(dir_ / "runs");
    return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
  }
  // Waits until the log holds `text`; false when the service ended or 10 s passed first.
  bool WaitForLog(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (service_.Log().find(text) != std::string::npos) return true;
      if (service_.Exited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  TempDir dir_;
  Service service_{dir_};
};

TEST_F(Health, AnswersEveryMethodWithoutProbingOrTheRateLimiter) {
  Start({"--use_ratelimit", "--rate_limit_size=1", "--rate_limit_interval=1h"});
  const struct {
    const char* path;
    const char* body;
  } routes[] = {{"/-/healthy", "OK\n"}, {"/-/ready", "Ready\n"}};
  // More requests than the bucket holds: none of them takes a token.
  for (int round = 0; round < 3; ++round) {
    for (const auto& route : routes) {
      for (const std::string method : {"GET", "HEAD", "POST"}) {
        SCOPED_TRACE(method + " " + route.path);
        auto reply = Request(service_.port(), method, route.path);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.Header("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(reply.body, method == "HEAD" ? "" : route.body);
      }
    }
  }
  EXPECT_EQ(Runs(), 0);
  // The bucket's one token goes to the first scrape; the health routes stay open past it.
  EXPECT_EQ(Get(service_.port(), "/metrics").status, 200);
  EXPECT_EQ(Get(service_.port(), "/metrics").status, 429);
  EXPECT_EQ(Get(service_.port(), "/-/healthy").status, 200);
  EXPECT_EQ(Get(service_.port(), "/-/ready").status, 200);
  EXPECT_EQ(Runs(), 1);
  service_.Signal(SIGTERM);
  EXPECT_EQ(service_.Wait(), 0);
}

TEST_F(Health, ReadyTurnsUnavailableOnceTheStopBeginsWhileHealthyStaysUp) {
  Start({});
  // Requests begun before the stop are still served during it; new
  // connections are not taken any more.
  RawClient ready(service_.port()), healthy(service_.port());
  ASSERT_TRUE(ready.Send("GET /-/ready HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto before = ready.Read();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 200);
  ASSERT_TRUE(ready.Send("GET /-/ready HTTP/1.1\r\nHost: x\r\n"));
  ASSERT_TRUE(healthy.Send("GET /-/healthy HTTP/1.1\r\nHost: x\r\n"));
  // The service must have begun reading both: a connection with nothing
  // read yet is idle, and the stop closes it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  service_.Signal(SIGTERM);
  ASSERT_TRUE(WaitForLog("Stopping Server")) << service_.Log();
  ASSERT_TRUE(ready.Send("\r\n"));
  ASSERT_TRUE(healthy.Send("\r\n"));
  auto during = ready.Read();
  ASSERT_TRUE(during);
  EXPECT_EQ(during->status, 503);
  EXPECT_EQ(during->body, "Not ready\n");
  auto alive = healthy.Read();
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);
  EXPECT_EQ(alive->body, "OK\n");
  EXPECT_EQ(service_.Wait(), 0);
  EXPECT_EQ(Runs(), 0);
}

TEST_F(Health, MetricsAndProbePathsMayNotTakeTheServicesOwnPaths) {
  const struct {
    const char* key;
    const char* reason;
  } keys[] = {{"metricsPath", "invalid metrics path"}, {"probe_path", "invalid probe path"}};
  for (const auto& key : keys) {
    // The reload path is kept free even without --enable_reload.
    for (const std::string path : {"/-/healthy", "/-/ready", "/-/reload"}) {
      for (const bool check_only : {false, true}) {
        SCOPED_TRACE(std::string(key.key) + ": " + path + (check_only ? " --check_config" : ""));
        TempDir dir;
        Service service(dir);
        std::vector<std::string> args = {
            "--config", service.WriteConfig("[127.0.0.1]", key.key + (": " + path) + "\n")};
        if (check_only) args.emplace_back("--check_config");
        ASSERT_TRUE(service.Start(args, dir_ / "bin"));
        EXPECT_EQ(service.Wait(), 1);
        EXPECT_THAT(service.Stderr(), HasSubstr(std::string(key.reason) + " \"" + path + "\""));
      }
    }
  }
  EXPECT_EQ(Runs(), 0);
}

}  // namespace
