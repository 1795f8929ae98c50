#include "metrics/fping_run.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "logger/logger.h"
#include "metrics/fping_output.h"
#include "metrics/target.h"
#include "platform/process/run.h"

namespace metrics {
namespace {

// fping -C <count> -q prints one summary line per target (its text and
// one result per probe) and, at most, a line of its own per target that it
// cannot resolve: 64 bytes per probe besides the target's text lie far
// above that, and the slack holds fping's own messages. More output than
// this is a broken tool, whose output would otherwise fill memory.
constexpr std::size_t kOutputPerProbe = 64;
constexpr std::size_t kOutputSlack = std::size_t{64} * 1024;

// Returns the most output a run over `targets` may print.
std::size_t outputLimit(std::span<const std::string> targets, int count) {
  const auto probes = static_cast<std::size_t>(count);
  std::size_t limit = kOutputSlack;
  for (const std::string& target : targets) limit += probes * (kOutputPerProbe + target.size());
  return limit;
}

// Returns `elapsed` in seconds with millisecond precision, as the log shows it.
double seconds(std::chrono::nanoseconds elapsed) {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) /
         1000.0;
}

}  // namespace

std::chrono::milliseconds KillGrace(const FpingSettings& settings) {
  return std::max(kKillGrace, PeriodOf(settings));
}

std::chrono::steady_clock::time_point InterruptAt(std::chrono::steady_clock::time_point deadline,
                                                  std::chrono::steady_clock::time_point now,
                                                  const FpingSettings& settings) {
  // A deadline nearer than the lead keeps its first half for probing.
  const auto lead = KillGrace(settings) + kAnswerMargin;
  const auto remaining = deadline - now;
  return remaining < lead ? now + remaining / 2 : deadline - lead;
}

utils::Result<FpingLines> runFpingLines(std::span<const std::string> targets,
                                        const utils::Context* context, TargetCheck check,
                                        const FpingSettings& settings) {
  if (check == TargetCheck::kEach) {
    for (const std::string& target : targets) {
      if (!isValidTarget(target)) return utils::MakeError("invalid target: {}", target);
    }
  }

  const std::vector<std::string> args = FpingArgs(settings, targets);

  process::Control control;
  process::RunOptions options;
  options.control = &control;
  const auto kill_grace = KillGrace(settings);
  options.grace = kill_grace;
  options.max_output = outputLimit(targets, settings.count);
  std::optional<utils::Context::Subscription> cancelled;
  if (context != nullptr) {
    if (auto deadline = context->Deadline()) {
      // A near deadline shortens the grace instead of letting the kill run
      // past the deadline.
      const auto interrupt_at = InterruptAt(*deadline, std::chrono::steady_clock::now(), settings);
      auto grace = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - kAnswerMargin -
                                                                         interrupt_at);
      options.interrupt_at = interrupt_at;
      options.grace = std::clamp(grace, std::chrono::milliseconds(0), kill_grace);
    }
    cancelled = context->OnCancel([&control] { control.Interrupt(); });
  }
  process::Outcome outcome = process::Run("fping", args, options);
  cancelled.reset();

  // Names the limit alone: the output that passed it is no use in a log line.
  if (outcome.overflowed) {
    return utils::MakeError("fping printed more than {} bytes", options.max_output);
  }
  if (!outcome.state) {
    return utils::MakeError("fping execution failed: {}, output: {}", outcome.state.error(),
                            outcome.output);
  }
  if (context != nullptr && context->Cancelled()) {
    logger::Infof("fping stopped after {:.3f}s: the scrape was cancelled ({} targets)",
                  seconds(outcome.elapsed), targets.size());
    return utils::MakeError("scrape cancelled");
  }
  if (outcome.cut == process::Cut::kDeadline) {
    logger::Warnf("fping cut at the scrape deadline after {:.3f}s{} ({} targets)",
                  seconds(outcome.elapsed), outcome.killed ? ", killed" : "", targets.size());
  } else if (outcome.cut == process::Cut::kRequested) {
    logger::Infof("fping interrupted after {:.3f}s{} ({} targets)", seconds(outcome.elapsed),
                  outcome.killed ? ", killed" : "", targets.size());
  }
  // fping exits non-zero whenever a host does not answer, so only a start
  // failure is an error here; the counts it printed are still wanted.
  FpingLines run{std::make_unique<const std::string>(std::move(outcome.output)),
                 {},
                 *outcome.state,
                 outcome.cut,
                 outcome.killed};
  auto lines = parseFpingLines(*run.output);
  if (!lines) return utils::Unexpected(std::move(lines.error()));
  run.lines = std::move(*lines);
  return run;
}

utils::Result<FpingResult> runFping(std::span<const std::string> targets,
                                    const utils::Context* context, TargetCheck check,
                                    const FpingSettings& settings) {
  auto run = runFpingLines(targets, context, check, settings);
  if (!run) return utils::Unexpected(std::move(run.error()));
  FpingResult result;
  addLines(result, run->lines);
  return result;
}

}  // namespace metrics
