// Reloading the configuration of the running binary: SIGHUP and POST /-/reload.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <set>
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

using namespace std::chrono_literals;
using namespace support;
using ::testing::HasSubstr;
using ::testing::Not;

// Returns the targets of the sent-count series of a scrape's answer.
std::set<std::string> targetsOf(const std::string& body) {
  // A set makes the comparison independent of the order of the series. A body without the series
  // gives an empty set.
  std::set<std::string> targets;
  const std::string prefix = "fping_sent_count{target=\"";
  for (std::size_t at = body.find(prefix); at != std::string::npos;
       at = body.find(prefix, at + 1)) {
    std::size_t start = at + prefix.size();
    targets.insert(body.substr(start, body.find('"', start) - start));
  }
  return targets;
}

// The tests write the configuration themselves so that they can replace it under a running
// service. write() must come before start(), and with no TearDown() here each test stops the
// service and checks its exit status itself.
class Reload : public ::testing::Test {
 protected:
  void SetUp() override { WriteFakeFping(dir_ / "bin", kAnsweringFping); }

  // Writes the configuration on the service's port with `body` after it.
  void write(const std::string& body, int port = 0) {
    // Port 0 stands for `port_`. The log settings are the same in every file written, so two
    // configurations differ only in `body` and, where asked for, the port.
    WriteFile(dir_ / "c.yaml", "port: " + std::to_string(port == 0 ? port_ : port) +
                                   "\nlog:\n  level: info\n  log_path: " +
                                   (dir_ / "log/echolark.log") + "\n" + body);
  }

  void start(std::vector<std::string> args = {}) {
    // The file does not come from WriteConfig() here, so `service_` has to be told the port.
    service_.set_port(port_);
    args.insert(args.begin(), {"--config", dir_ / "c.yaml"});
    ASSERT_TRUE(service_.Start(args, dir_ / "bin"));
    ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  }

  // Waits until the log holds `text`.
  bool waitForLog(const std::string& text) {
    // The whole log is searched each time, including what earlier reloads wrote. A caller must
    // therefore wait for a text that has not been logged before, or this returns at once.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (service_.Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  TempDir dir_;
  Service service_{dir_};
  int port_ = FreePort();
};

TEST_F(Reload, HangupAppliesTheNewTargetsAndKeepsWhatNeedsARestart) {
  write("fping_targets: [127.0.0.1]\n");
  start({"--strict_config"});
  EXPECT_EQ(targetsOf(Get(port_, "/metrics").body), std::set<std::string>{"127.0.0.1"});

  const int other_port = FreePort();
  write("fping_targets: [127.0.0.2, 127.0.0.3]\nprobe_max_targets: 7\n", other_port);
  // A signal brings no answer, so the test has to see the reload in the log before it scrapes
  // again.
  service_.Signal(SIGHUP);
  ASSERT_TRUE(waitForLog("fping_targets (2 targets), probe_max_targets 7 changed"))
      << service_.Log();
  EXPECT_THAT(service_.Log(),
              HasSubstr("Reload: port changed from " + std::to_string(port_) + " to " +
                        std::to_string(other_port) + "; it takes effect at the next restart"));
  // Still on the old port, with the new targets.
  EXPECT_EQ(targetsOf(Get(port_, "/metrics").body),
            (std::set<std::string>{"127.0.0.2", "127.0.0.3"}));

  // A broken file changes nothing, and a reload never falls back.
  write("fping_targets: [127.0.0.4\n");
  // The list is never closed, so this file already fails as YAML. The next one parses but holds an
  // unknown key, `fping_target`.
  service_.Signal(SIGHUP);
  ASSERT_TRUE(waitForLog("Reload failed: yaml: line")) << service_.Log();
  write("fping_target: [127.0.0.4]\n");
  service_.Signal(SIGHUP);
  ASSERT_TRUE(waitForLog("Reload failed: unknown configuration key \"fping_target\""))
      << service_.Log();
  EXPECT_EQ(targetsOf(Get(port_, "/metrics").body),
            (std::set<std::string>{"127.0.0.2", "127.0.0.3"}));

  service_.Signal(SIGTERM);
  EXPECT_EQ(service_.Wait(), 0);
}

TEST_F(Reload, ReloadEndpointIsOffUnlessAskedFor) {
  write("fping_targets: [127.0.0.1]\n");
  start();
  // Without --enable_reload the path does not exist, even for a POST.
  EXPECT_EQ(Request(port_, "POST", "/-/reload").status, 404);
  service_.Signal(SIGTERM);
  EXPECT_EQ(service_.Wait(), 0);
}

TEST_F(Reload, ReloadEndpointAnswersTheOutcome) {
  write("fping_targets: [127.0.0.1]\n");
  start({"--enable_reload"});

  auto get = Get(port_, "/-/reload");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.Header("allow").value_or(""), "POST");

  write("fping_targets: [127.0.0.5]\n");
  // The new list is in force once the answer arrives, so the scrape can follow without waiting for
  // the log.
  EXPECT_EQ(Request(port_, "POST", "/-/reload").status, 200);
  EXPECT_EQ(targetsOf(Get(port_, "/metrics").body), std::set<std::string>{"127.0.0.5"});

  // This is valid YAML, but a single string where a list belongs. The error comes back in the body
  // and the earlier targets stay.
  write("fping_targets: 127.0.0.6\n");
  auto failed = Request(port_, "POST", "/-/reload");
  EXPECT_EQ(failed.status, 500);
  EXPECT_THAT(failed.body, HasSubstr("cannot unmarshal !!str `127.0.0.6`"));
  EXPECT_EQ(targetsOf(Get(port_, "/metrics").body), std::set<std::string>{"127.0.0.5"});

  service_.Signal(SIGTERM);
  EXPECT_EQ(service_.Wait(), 0);
}

// Every scrape works on the one configuration it started with: with one
// fping run per target, a scrape that read the list again midway would
// answer a mix of the two lists.
TEST_F(Reload, ScrapesDuringReloadsNeverMixTwoTargetLists) {
  // The two lists share no target, so any mix of them, and any incomplete answer, equals neither
  // set.
  const std::string a = "fping_targets: [127.0.0.1, 127.0.0.2]\nfping_targets_per_run: 1\n";
  const std::string b =
      "fping_targets: [127.0.0.3, 127.0.0.4, 127.0.0.5]\nfping_targets_per_run: 1\n";
  const std::set<std::string> list_a{"127.0.0.1", "127.0.0.2"};
  const std::set<std::string> list_b{"127.0.0.3", "127.0.0.4", "127.0.0.5"};
  write(a);
  start({"--enable_reload"});

  // The scraping threads only count what they see; the checks are made in the main thread after
  // they are joined.
  std::atomic<bool> done{false};
  std::atomic<int> scrapes{0};
  std::atomic<int> mixed{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> scrapers;
  for (int i = 0; i < 20; ++i) {
    scrapers.emplace_back([&] {
      while (!done.load()) {
        auto reply = Get(port_, "/metrics");
        if (reply.status != 200) {
          ++failed;
          continue;
        }
        auto targets = targetsOf(reply.body);
        if (targets != list_a && targets != list_b) ++mixed;
        ++scrapes;
      }
    });
  }
  int reloads_ok = 0;
  for (int i = 0; i < 100; ++i) {
    // The service starts with `a`, so beginning with `b` makes each of the 100 reloads a real
    // change.
    write(i % 2 == 0 ? b : a);
    if (Request(port_, "POST", "/-/reload").status == 200) ++reloads_ok;
  }
  // The scrapers end before SIGTERM is sent, so the stop cannot make a scrape fail and be counted.
  done = true;
  for (auto& t : scrapers) t.join();

  EXPECT_EQ(reloads_ok, 100);
  // Without a completed scrape, the check for mixed lists would pass without having tested
  // anything.
  EXPECT_GT(scrapes.load(), 0);
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  service_.Signal(SIGTERM);
  EXPECT_EQ(service_.Wait(), 0);
  EXPECT_THAT(service_.Log(), Not(HasSubstr("[ERROR]")));
}

}  // namespace
