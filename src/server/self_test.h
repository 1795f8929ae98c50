// SelfTest: one fping probe of loopback at start-up, telling whether probing can work here.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "metrics/fping_settings.h"
#include "platform/process/control.h"
#include "platform/process/run.h"
#include "utils/error.h"

namespace server {

// The address the self-test probes: every host answers it, so a lost probe
// is the host's own fault, never the network's.
inline constexpr std::string_view kSelfTestTarget = "127.0.0.1";
// The same for a service held to IPv6 (fping_ip_version: 6).
inline constexpr std::string_view kSelfTestTarget6 = "::1";
// How long the self-test's fping may run before it is interrupted.
inline constexpr std::chrono::seconds kSelfTestBound{5};

// Returns fping's arguments for the self-test: one probe to the loopback
// address of the family `scrape` allows (kSelfTestTarget, or
// kSelfTestTarget6 under fping_ip_version 6), reported as one result line
// per target as a scrape's are, so a lost probe shows as "-". It carries
// the packet settings of `scrape` (size, TOS, TTL, source, IP version), so
// that the test sends what scrapes send; their timing does not matter for
// one probe and stays fping's.
std::vector<std::string> SelfTestArgs(const metrics::FpingSettings& scrape = {});

// SelfTestVerdict is what one self-test run showed, as the line to log.
struct SelfTestVerdict {
  bool passed = false;
  std::string message;
};

// Judges the run of fping with SelfTestArgs: passed when it exited 0 with
// a measured reply from `target`. A failure's message says what
// fping did (could not start, exited without a result, lost the probe, ran
// past kSelfTestBound) and names the likely causes.
SelfTestVerdict JudgeSelfTest(const process::Outcome& outcome,
                              std::string_view target = kSelfTestTarget);

// SelfTest runs fping once, on a thread of its own, and logs the verdict:
// an error when it failed, info when it passed. Start and Stop are called
// from one thread; the run itself only reads what Start handed it.
class SelfTest {
 public:
  SelfTest() = default;
  // Stops a run still in progress.
  ~SelfTest() { Stop(); }
  SelfTest(const SelfTest&) = delete;
  SelfTest& operator=(const SelfTest&) = delete;

  // Starts fping with `args` and returns at once. Fails with "cannot start
  // the self-test: <reason>" when no thread can be started; nothing runs
  // then. Call it at most once.
  [[nodiscard]] utils::Status Start(std::vector<std::string> args);
  // Kills a fping still running and waits for the thread; a run cut short
  // so logs no verdict, since it says nothing about the host. Safe to call
  // again and without Start.
  void Stop();

 private:
  void run(const std::vector<std::string>& args);

  process::Control control_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace server
