// FpingCollector: the probe collector that runs fping on every collection, and its module state.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/config.h"
#include "exporter/registry.h"
#include "metrics/base_metrics.h"
#include "metrics/fping_stats.h"
#include "platform/prom/model.h"
#include "utils/context.h"
#include "utils/error.h"

namespace metrics {

// FpingCollector runs fping once per collection over its targets and sends
// five gauges per result key, labelled "target" with the key as printed.
// Thread-safety: Collect may run concurrently from many threads; the metric
// set never changes after construction, and the targets are replaced only
// during start-up, before any collection.
class FpingCollector : public exporter::Metric {
 public:
  // Stores `targets` and fills the metric set under the short keys
  // "sent_count", "lost_count", "rtt_count", "rtt_sum" and "rtt_avg".
  explicit FpingCollector(std::vector<std::string> targets);

  // Runs fping under the calling thread's current context (its deadline
  // and cancellation, see utils::ScopedContext) over the targets, in runs of
  // at most targetsPerRun() targets started all at once, each under that
  // same context (one run when that is 0), and sends the samples of every
  // run that succeeded into `sink`. A failed run is logged ("Error running
  // fping: <error>") and its targets are left out; with one run nothing at
  // all is sent then. A cancelled scrape sends nothing and logs no error. A
  // key that is not valid UTF-8 is left out with an error line; the other
  // keys still get their samples.
  void Collect(prom::SampleSink& sink) override;

  // Collects as Collect does, over `targets` in runs of at most `per_run`
  // (0: one run) instead of the configured list, under `context` (may be
  // null). Thread-safe.
  void CollectTargets(prom::SampleSink& sink, std::span<const std::string> targets,
                      std::size_t per_run, const utils::Context* context) const;

  // Returns runFping over the current targets under `context` (may be null).
  [[nodiscard]] utils::Result<FpingResult> runFping(
      const utils::Context* context = nullptr) const;

  // Runs fping over `targets` as CollectTargets does and returns the merged
  // result of the runs that succeeded, logging each failed one unless the
  // context was cancelled; returns nothing when every run failed.
  std::optional<FpingResult> runAll(std::span<const std::string> targets, std::size_t per_run,
                                    const utils::Context* context) const;

  // Replaces the targets. Only for start-up: collections read them unlocked.
  void updateTargets(std::vector<std::string> targets);
  // Sets the most targets of one run, 0 for one run over all. Only for start-up.
  void setTargetsPerRun(std::size_t per_run) { targets_per_run_ = per_run; }
  std::size_t targetsPerRun() const { return targets_per_run_; }

  // Sends one sample of the metric stored under `key`; logs "Unknown
  // metric: <key>" when there is none, or an error when the sample cannot
  // be built, and sends nothing then.
  void collectMetric(prom::SampleSink& sink, std::string_view key,
                     prom::LabelValues label_values, double value) const;

  const std::vector<std::string>& targets() const { return targets_; }
  const std::map<std::string, baseMetrics, std::less<>>& metrics() const { return metrics_; }

 private:
  // Returns the metric stored under `key`, or null when there is none.
  const baseMetrics* findMetric(std::string_view key) const;
  // Sends one sample of `metric`, already looked up under `key`; logs as the
  // public overload does when it is null or the sample cannot be built.
  void collectMetric(prom::SampleSink& sink, const baseMetrics* metric, std::string_view key,
                     prom::LabelValues label_values, double value) const;

  std::map<std::string, baseMetrics, std::less<>> metrics_;
  std::vector<std::string> targets_;
  std::size_t targets_per_run_ = 0;
};

// Returns a new collector over `targets`.
std::shared_ptr<FpingCollector> NewFpingCollector(std::vector<std::string> targets);

// Makes the module-wide collector and registers it in the process's
// collector registry. Uses the configured targets when SetConfig has
// already handed over a configuration whose list is not empty, otherwise
// the built-in targets. Called once, at module initialisation.
void InitFpingCollector();

// Stores `config` (which must outlive all collections) and, when the
// module-wide collector exists, replaces its targets with
// config.FpingTargets, even when that list is empty, and logs
// "Updated fping targets: [a b c]"; takes config.FpingTargetsPerRun as the
// size of a run. Called once at the end of start-up.
void SetConfig(const exporter::Config& config);

// Returns the module-wide collector, or null before InitFpingCollector.
std::shared_ptr<FpingCollector> ModuleCollector();

}  // namespace metrics
