#include "server/self_test.h"

#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "logger/logger.h"
#include "metrics/fping_output.h"
#include "platform/text/quote.h"
#include "utils/thread.h"

namespace server {
namespace {

// fping answers one probe in a line; anything much longer is not fping.
constexpr std::size_t kMaxOutput = std::size_t{64} * 1024;
// How much of unexpected output the error line shows.
constexpr std::size_t kShownOutput = 200;
// fping acts on SIGINT at its next probe slot, at most a second away.
constexpr std::chrono::milliseconds kGrace{1000};

// What keeps fping from probing once it runs: the three ways a container
// or a sandboxed host breaks it, all of which look like a dead target to
// a scrape.
constexpr std::string_view kLikelyCauses =
    "Likely causes: fping has no CAP_NET_RAW (add it to the container, or give fping its file "
    "capability); no-new-privileges (allowPrivilegeEscalation: false) without CAP_NET_RAW in "
    "the ambient set, so fping fell back to ICMP datagram sockets, which lose every reply; "
    "a missing /etc/protocols (package netbase)";

// What keeps fping from starting at all. The kernel refuses to run a
// program whose file capability the process may never hold, which is
// what a container that drops CAP_NET_RAW does to a packaged fping.
constexpr std::string_view kStartCauses =
    "Likely causes: fping is not installed or not on PATH; fping carries the file capability "
    "CAP_NET_RAW but the container's capability bounding set lacks it (add CAP_NET_RAW to the "
    "container)";

// Returns what fping printed, quoted and cut short, or "nothing".
std::string shown(std::string_view output) {
  if (output.empty()) return "nothing";
  if (output.size() <= kShownOutput) return text::Quote(output);
  return text::Quote(output.substr(0, kShownOutput)) + "...";
}

// Returns the verdict on a run that started but did not probe: `what` is
// what fping did.
SelfTestVerdict failed(std::string what) {
  return {false, fmt::format("Self-test failed: fping {}; every scrape will report its targets "
                             "lost or fail. {}",
                             what, kLikelyCauses)};
}

}  // namespace

std::vector<std::string> SelfTestArgs(const metrics::FpingSettings& scrape) {
  metrics::FpingSettings probe;
  probe.count = 1;
  probe.size = scrape.size;
  probe.tos = scrape.tos;
  probe.ttl = scrape.ttl;
  probe.source = scrape.source;
  probe.ip_version = scrape.ip_version;
  const std::string target(scrape.ip_version == 6 ? kSelfTestTarget6 : kSelfTestTarget);
  return metrics::FpingArgs(probe, std::span(&target, 1));
}

SelfTestVerdict JudgeSelfTest(const process::Outcome& outcome, std::string_view target) {
  if (!outcome.state) {
    return {false, fmt::format("Self-test failed: fping cannot be run: {}; every scrape will fail. "
                               "{}",
                               outcome.state.error(), kStartCauses)};
  }
  if (outcome.cut == process::Cut::kDeadline) {
    return failed(fmt::format("did not finish within {} s", kSelfTestBound.count()));
  }
  const std::string ending = outcome.state->Describe();
  auto lines = metrics::parseFpingLines(outcome.output);
  if (lines) {
    for (const auto& line : *lines) {
      if (line.key != target) continue;
      if (line.stats.RTTCount > 0 && outcome.state->Success()) {
        return {true, fmt::format("Self-test passed: fping probed {} in {:.3f} ms", target,
                                  line.stats.RTTSum / static_cast<double>(line.stats.RTTCount))};
      }
      if (line.stats.Lost > 0) {
        return failed(fmt::format("lost its probe to {} ({})", target, ending));
      }
    }
  }
  return failed(fmt::format("ended with {} and printed {}", ending, shown(outcome.output)));
}

utils::Status SelfTest::Start(std::vector<std::string> args) {
  auto started = utils::StartThread([this, args = std::move(args)] { run(args); });
  if (!started) return utils::Unexpected(started.error().Wrap("cannot start the self-test: "));
  thread_ = std::move(*started);
  return utils::Ok();
}

void SelfTest::Stop() {
  stopping_ = true;
  control_.Kill();
  if (thread_.joinable()) thread_.join();
}

void SelfTest::run(const std::vector<std::string>& args) {
  process::RunOptions options;
  options.control = &control_;
  options.interrupt_at = std::chrono::steady_clock::now() + kSelfTestBound;
  options.grace = kGrace;
  options.max_output = kMaxOutput;
  process::Outcome outcome = process::Run("fping", args, options);
  if (stopping_) {
    logger::Debug("Self-test cut short by the stop");
    return;
  }
  SelfTestVerdict verdict = JudgeSelfTest(outcome, args.back());
  if (verdict.passed) {
    logger::Info(verdict.message);
  } else {
    logger::Error(verdict.message);
  }
}

}  // namespace server
