// The running binary's start-up probe of loopback: its verdict in the log, its stop, and off by
// default.
#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_fping.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/service.h"
#include "support/temp_dir.h"

namespace {

using namespace support;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kCauses =
    "; every scrape will report its targets lost or fail. Likely causes: fping has no "
    "CAP_NET_RAW (add it to the container, or give fping its file capability); "
    "no-new-privileges (allowPrivilegeEscalation: false) without CAP_NET_RAW in the ambient "
    "set, so fping fell back to ICMP datagram sockets, which lose every reply; a missing "
    "/etc/protocols (package netbase)";

// A fake fping that records its arguments in "calls" beside it, answers a
// scrape ("-C 3") with replies and the self-test ("-C 1") with `self_test`.
std::string fakeFping(const std::string& self_test) {
  return "echo \"$*\" >> \"$(dirname \"$0\")/calls\"\n"
         "if [ \"$2\" = 1 ]; then\n" +
         self_test +
         "\nfi\n"
         "shift 3\nfor t in \"$@\"; do echo \"$t : 0.10 0.20 0.30\" >&2; done\n";
}

// Returns the first line of the log of `service` that holds "Self-test",
// waiting boundedly for it; empty when none comes.
std::string selfTestLine(const Service& service) {
  for (int i = 0; i < 200; ++i) {
    std::istringstream lines(service.Log());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Self-test") != std::string::npos) return line;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return "";
}

class SelfTest : public ::testing::Test {
 protected:
  void Start(const std::string& self_test_body, const std::string& extra) {
    WriteFakeFping(dir_ / "bin", fakeFping(self_test_body));
    ASSERT_TRUE(
        service_.Start({"--config", service_.WriteConfig("[127.0.0.1]", extra)}, dir_ / "bin"));
    ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  }
  std::string Calls() const { return ReadFile(dir_ / "bin/calls"); }

  TempDir dir_;
  Service service_{dir_};
};

TEST_F(SelfTest, LogsTheVerdictOfOneProbeToLoopback) {
  static const struct {
    const char* name;
    const char* fping;  // the fake's answer to the self-test
    const char* level;
    std::string message;
  } cases[] = {
      {"passed", "echo '127.0.0.1 : 0.05' >&2; exit 0", "[INFO]",
       "Self-test passed: fping probed 127.0.0.1 in 0.050 ms"},
      // What fping does after falling back to datagram sockets.
      {"lost", "echo '127.0.0.1 : -' >&2; exit 1", "[ERROR]",
       std::string("Self-test failed: fping lost its probe to 127.0.0.1 (exit "
                   "status 1)") +
           kCauses},
      // What fping does with no socket at all, or no /etc/protocols.
      {"no socket", "exit 4", "[ERROR]",
       std::string("Self-test failed: fping ended with exit status 4 and "
                   "printed nothing") +
           kCauses},
      {"no result", "echo 'fping: something else' >&2; exit 0", "[ERROR]",
       std::string("Self-test failed: fping ended with exit status 0 and "
                   "printed \"fping: something else\\n\"") +
           kCauses},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Service service(dir);
    WriteFakeFping(dir / "bin", fakeFping(c.fping));
    ASSERT_TRUE(service.Start({"--config", service.WriteConfig("[127.0.0.1]", "self_test: true\n")},
                              dir / "bin"));
    ASSERT_TRUE(service.WaitListening()) << service.Stderr();
    const std::string line = selfTestLine(service);
    EXPECT_THAT(line, StartsWith(c.level));
    EXPECT_THAT(line, EndsWith("]:  " + c.message));
    EXPECT_EQ(ReadFile(dir / "bin/calls"), "-C 1 -q 127.0.0.1\n");
    // A failed self-test leaves the service serving.
    EXPECT_EQ(Get(service.port(), "/metrics").status, 200);
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0) << service.Stderr();
  }
}

TEST_F(SelfTest, IsOffByDefault) {
  Start("echo '127.0.0.1 : 0.05' >&2; exit 0", "");
  ASSERT_EQ(Get(service_.port(), "/metrics").status, 200);
  service_.Signal(SIGTERM);
  ASSERT_EQ(service_.Wait(), 0) << service_.Stderr();
  EXPECT_EQ(Calls(), "-C 3 -q 127.0.0.1\n");
  EXPECT_THAT(service_.Log(), Not(HasSubstr("Self-test")));
}

TEST_F(SelfTest, AStopEndsItWithoutAVerdict) {
  // Never answers on its own: only the stop ends it.
  Start("echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 30", "self_test: true\n");
  std::string pid;
  for (int i = 0; i < 200 && pid.empty(); ++i) {
    pid = ReadFile(dir_ / "bin/pid");
    if (pid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(pid.empty());
  service_.Signal(SIGTERM);
  // Well within the self-test's own bound of 5 s.
  ASSERT_EQ(service_.Wait(std::chrono::seconds(3)), 0) << service_.Stderr();
  EXPECT_THAT(service_.Log(), Not(HasSubstr("Self-test failed")));
  EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "the self-test's fping outlived the service";
}

}  // namespace
