// Pacing: choosing the concurrent runs and packet interval that fit a target list into a deadline.
#pragma once

#include <chrono>
#include <cstddef>

namespace metrics {

// What fping spends of its own on each packet beyond the interval it was
// asked for, measured with fping 5.1 on loopback (0.08 to 0.1 ms per packet
// at intervals of 1 to 5 ms); the plan counts it so as not to end late.
inline constexpr std::chrono::microseconds kPacketSlack{100};

// What a scrape hands the planner.
struct PacingInput {
  std::size_t targets = 0;
  int count = 3;                      // probes per target (-C)
  std::chrono::milliseconds period;   // between probes of one target (-p)
  std::chrono::milliseconds timeout;  // a probe's wait for its reply (-t)
  // Time from now until fping must have finished: the scrape's deadline
  // less the lead its interrupt needs.
  std::chrono::nanoseconds available{0};
  std::chrono::milliseconds min_interval;  // never plan below this
  // The interval wanted when there is time to spare: the configured one or
  // fping's own. A floor above it wins.
  std::chrono::milliseconds max_interval;
  std::size_t max_runs = 1;  // never plan more concurrent runs
};

// PacingPlan is the chosen split and interval.
struct PacingPlan {
  std::size_t runs = 1;
  std::size_t per_run = 0;  // targets per run; 0 for one run over all
  std::chrono::milliseconds interval{0};
  // How long one run takes by the model, its last timeout included.
  std::chrono::nanoseconds expected{0};
  // Whether that fits `available`; when not, the plan is the fastest the
  // limits allow and the deadline cuts what does not fit.
  bool fits = true;

  friend bool operator==(const PacingPlan&, const PacingPlan&) = default;
};

// Returns how long one fping run over `targets` takes by fping's own timing:
// it sends count × targets packets, one every interval (plus kPacketSlack),
// probes of one target at least `period` apart, and the last probe waits
// up to `timeout` for its reply.
std::chrono::nanoseconds RunTime(std::size_t targets, int count, std::chrono::milliseconds interval,
                                 std::chrono::milliseconds period,
                                 std::chrono::milliseconds timeout);

// Returns the plan with the fewest runs in which every target gets all its
// probes within `input.available`, at the largest whole-millisecond
// interval between min_interval and max_interval that still fits (the
// gentlest rate on the network). When nothing within the limits fits,
// returns max_runs (at most one per target) at min_interval with `fits`
// false. An empty list is one run at max_interval.
PacingPlan PlanRuns(const PacingInput& input);

}  // namespace metrics
