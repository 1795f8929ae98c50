#include "metrics/pacing.h"

#include <algorithm>

namespace metrics {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

std::size_t ceilDiv(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// Returns the largest whole-millisecond interval at which a run over
// `per_run` targets fits `input.available`, or a negative one when none does.
milliseconds largestInterval(const PacingInput& input, std::size_t per_run) {
  const auto count = static_cast<std::int64_t>(input.count);
  const auto n = static_cast<std::int64_t>(per_run);
  const nanoseconds sending = input.available - input.timeout;
  // Two bounds on each packet's share: all count × n packets must go out,
  // and the last round cannot start before (count - 1) periods have passed.
  const nanoseconds by_packets = sending / (count * n);
  const nanoseconds by_period = (sending - (count - 1) * input.period) / n;
  const nanoseconds per_packet = std::min(by_packets, by_period) - kPacketSlack;
  if (per_packet < nanoseconds(0)) return milliseconds(-1);
  return std::chrono::floor<milliseconds>(per_packet);
}

}  // namespace

nanoseconds RunTime(std::size_t targets, int count, milliseconds interval, milliseconds period,
                    milliseconds timeout) {
  if (targets == 0) return nanoseconds(0);  // fping sends nothing and exits
  const auto n = static_cast<std::int64_t>(targets);
  const nanoseconds per_packet = interval + kPacketSlack;
  const nanoseconds by_packets = static_cast<std::int64_t>(count) * n * per_packet;
  const nanoseconds by_period = (count - 1) * period + n * per_packet;
  return std::max(by_packets, by_period) + timeout;
}

PacingPlan PlanRuns(const PacingInput& input) {
  const milliseconds floor = input.min_interval;
  const milliseconds ceiling = std::max(input.max_interval, floor);
  auto planFor = [&](std::size_t per_run, milliseconds interval, bool fits) {
    PacingPlan plan;
    plan.per_run = per_run;
    plan.runs = per_run == 0 ? 1 : ceilDiv(input.targets, per_run);
    plan.interval = interval;
    plan.expected = RunTime(per_run == 0 ? input.targets : std::min(per_run, input.targets),
                            input.count, interval, input.period, input.timeout);
    plan.fits = fits;
    // One run over all is what a per_run of 0 means to the split.
    if (plan.runs == 1) plan.per_run = 0;
    return plan;
  };
  if (input.targets == 0) return planFor(0, ceiling, true);

  const std::size_t most_runs = std::clamp<std::size_t>(input.max_runs, 1, input.targets);
  std::size_t last_per_run = 0;
  for (std::size_t runs = 1; runs <= most_runs; ++runs) {
    const std::size_t per_run = ceilDiv(input.targets, runs);
    // More runs that leave the largest run as it was gain nothing.
    if (per_run == last_per_run) continue;
    last_per_run = per_run;
    const milliseconds largest = largestInterval(input, per_run);
    if (largest >= floor) return planFor(per_run, std::min(largest, ceiling), true);
  }
  // Runs whose round is shorter than a period wait on the period, not the
  // interval: splitting further only adds raw sockets, each of which
  // receives every reply.
  const std::size_t round_per_period =
      input.count > 1 ? static_cast<std::size_t>(input.period / (nanoseconds(floor) + kPacketSlack))
                      : 1;
  return planFor(std::max(ceilDiv(input.targets, most_runs), round_per_period), floor, false);
}

}  // namespace metrics
