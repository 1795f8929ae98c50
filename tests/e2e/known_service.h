// The running binary with a fake probe tool that always reports the same two targets.
#pragma once

#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "support/fake_fping.h"
#include "support/service.h"
#include "support/temp_dir.h"

namespace e2e {

// The fake tool prints one target with two of three replies and one with
// none, on standard error as the real tool does, and exits 1 as it does when
// a host is unreachable. It never probes anything, so the keys need not be loopback.
inline constexpr const char* kKnownFping =
    "echo '10.1.2.3 : 0.50 0.25 -' >&2\n"
    "echo 'router2 : - - -' >&2\n"
    "exit 1\n";

// KnownService owns a temporary directory and echolark running in it on a
// free loopback port, with the fake tool first on PATH.
class KnownService : public ::testing::Test {
 protected:
  void SetUp() override {
    support::WriteFakeFping(dir_ / "bin", kKnownFping);
    std::string config = service_.WriteConfig(targetsYaml());
    ASSERT_TRUE(started_ = service_.Start({"--config", config}, dir_ / "bin"));
    ASSERT_TRUE(service_.WaitListening()) << service_.Stderr();
  }
  void TearDown() override {
    if (!started_) return;
    // A PID already reaped reads as 0, and a signal to PID 0 would hit the test's own group.
    if (!service_.Exited()) service_.Signal(SIGTERM);
    EXPECT_EQ(service_.Wait(), 0) << service_.Stderr();
  }

  int port() const { return service_.port(); }
  // Returns the fping_targets of the configuration: the two targets the
  // fake reports, plainly.
  virtual std::string targetsYaml() const { return "[10.1.2.3, router2]"; }

  support::TempDir dir_;
  support::Service service_{dir_};
  bool started_ = false;
};

inline const std::string kDelimitedAccept =
    "Accept: "
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
    "encoding=delimited";

}  // namespace e2e
