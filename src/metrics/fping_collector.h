// FpingCollector: the probe collector that runs fping on every collection, and its module state.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/config.h"
#include "exporter/registry.h"
#include "metrics/base_metrics.h"
#include "metrics/exporter_metrics.h"
#include "metrics/fping_outcome.h"
#include "metrics/fping_run.h"
#include "metrics/fping_settings.h"
#include "metrics/fping_stats.h"
#include "metrics/pacing.h"
#include "platform/prom/model.h"
#include "utils/context.h"
#include "utils/error.h"
#include "utils/mutex.h"

namespace metrics {

// FpingCollector runs fping once per collection over its targets and sends
// five gauges per result key, labelled "target" with the key as printed
// and with the labels the configuration gives that target, if any, and,
// when the configuration asks for them, the exporter's own metrics.
// Thread-safety: Collect may run concurrently from many threads and with
// a reload replacing the targets. Each collection works on the one target
// set it found at its start, so a reload never mixes two lists in one
// answer; the gauges never change after construction.
class FpingCollector : public exporter::Metric {
 public:
  // Stores `targets` and makes the five gauges.
  explicit FpingCollector(std::vector<std::string> targets);

  // Runs fping under the context of `sink` (the scrape's deadline and
  // cancellation) over the targets with the configured fping settings, in
  // runs of at most targetsPerRun() targets started all at once, each under
  // that same context (one run when that is 0), and sends the samples of every run that succeeded
  // into `sink`, five per result key, the keys in sorted order; a key printed more than once gets
  // the counts of its last line. A failed run is logged
  // ("Error running fping: <error>") and its targets are left out; with one
  // run nothing at all of the five gauges is sent then. A cancelled scrape
  // sends nothing and logs no error. A key that is not valid UTF-8 is left
  // out with an error line; the other keys still get their samples.
  //
  // Every run is counted by its outcome (classifyFping), and one that
  // fping completed but that ended abnormally is logged: an unresolved
  // one at warn, naming the targets without a result line, a failed one
  // at error, saying what it means; exit status 1 only at debug. When the
  // target set says so (exporter_metrics), the exporter's own metrics
  // follow the gauges: the scrape's summary (ExporterMetrics::SendScrape),
  // also when every run failed, then ExporterMetrics::SendExporter.
  void Collect(prom::SampleSink& sink) override;

  // Collects as Collect does, over `targets` in runs of at most `per_run`
  // (0: one run, no pacing) instead of the configured list, with the
  // configured fping settings, their series labelled by "target" alone;
  // with `exporter_metrics` the scrape's summary follows, but nothing else
  // of the exporter's own metrics. Thread-safe.
  void CollectTargets(prom::SampleSink& sink, std::span<const std::string> targets,
                      std::size_t per_run, bool exporter_metrics = false) const;

  // Returns runFping over the current targets under `context` (may be null).
  [[nodiscard]] utils::Result<FpingResult> runFping(const utils::Context* context = nullptr) const;

  // Replaces the targets, keeping the size of a run; collections that
  // started before go on with the old list.
  void updateTargets(std::vector<std::string> targets);
  // Sets the most targets of one run, 0 for one run over all.
  void setTargetsPerRun(std::size_t per_run);
  // Replaces the targets and the size of a run at once, so that no
  // collection sees one without the other; the targets have no labels.
  void setTargets(std::vector<std::string> targets, std::size_t per_run);
  // Replaces the targets, their labels, the size of a run, the fping and
  // pacing settings and whether collections send the exporter's own
  // metrics with those of `config`, all at once. A setting
  // ReadFpingSettings or ReadPacingSettings refuses is logged at warn and
  // keeps its built-in value.
  void applyConfig(const exporter::Config& config);
  std::size_t targetsPerRun() const;
  bool exporterMetricsOn() const;
  FpingSettings fpingSettings() const;
  PacingSettings pacingSettings() const;

  std::vector<std::string> targets() const;
  // Returns the labels of the targets that have any, by target.
  std::map<std::string, exporter::TargetLabels> targetLabels() const;

  // The exporter's own metrics: the counts of runs, the reload status.
  ExporterMetrics& exporterMetrics() const { return exporter_; }

  // The five gauges, in the order their samples are sent for each key.
  const baseMetrics& sentCount() const { return sent_count_; }
  const baseMetrics& lostCount() const { return lost_count_; }
  const baseMetrics& rttCount() const { return rtt_count_; }
  const baseMetrics& rttSum() const { return rtt_sum_; }
  const baseMetrics& rttAvg() const { return rtt_avg_; }

 private:
  const baseMetrics sent_count_;
  const baseMetrics lost_count_;
  const baseMetrics rtt_count_;
  const baseMetrics rtt_sum_;
  const baseMetrics rtt_avg_;  // named "fping_rtt"
  // Changes with every collection (its counts), and is thread-safe of its own.
  mutable ExporterMetrics exporter_;

  // The five gauges' descriptors for targets whose series carry labels
  // beyond "target", in the order of the gauges; one for each set of
  // label names, shared by the targets with those names.
  using LabelledDescs = std::array<std::shared_ptr<const prom::Desc>, 5>;
  // What the series of one labelled target carry.
  struct Labelled {
    std::shared_ptr<const LabelledDescs> descs;
    // The values of the descriptors' labels after "target", in their order.
    std::vector<std::string> values;
  };
  // The labelled targets by target, found by the key fping prints.
  using Labelling = std::map<std::string, Labelled, std::less<>>;
  // Returns the labelling of `labels`, each set of label names given one
  // set of descriptors.
  Labelling labelTargets(const std::map<std::string, exporter::TargetLabels>& labels) const;

  // Runs fping over `targets` as Collect does and sends the samples of
  // each key of the result, labelled as `labelling` says (may be null),
  // then the scrape's summary with `exporter_metrics`. Paces the runs when
  // `pacing` is given and on, warning at most once through `warned`.
  // Returns false when the scrape was cancelled.
  bool collect(prom::SampleSink& sink, std::span<const std::string> targets, std::size_t per_run,
               TargetCheck check, bool exporter_metrics, const Labelling* labelling,
               const FpingSettings& fping, const PacingSettings* pacing = nullptr,
               std::atomic<bool>* warned = nullptr) const;
  // Returns the outcome of run `index` of `slices` (its result `run`) and
  // logs what an operator must know about it; with `measure`, adds its
  // answered targets to `scrape` and clears its success when a target has
  // no result line.
  FpingOutcome judgeRun(const utils::Result<FpingLines>& run,
                        const std::vector<std::span<const std::string>>& slices, std::size_t index,
                        bool measure, ScrapeSummary& scrape) const;
  // Sends the five samples of one key, with the labels `labelling` gives it.
  void send(prom::SampleSink& sink, std::string_view key, const FpingStats& stats,
            const Labelling* labelling) const;

  // TargetSet is what one collection works on; it never changes once made.
  struct TargetSet {
    std::vector<std::string> targets;
    // kDone when every target is valid: the list stays as it is between
    // scrapes, so it is checked once and not on each. Otherwise each run
    // checks its targets and fails over the first invalid one, as always.
    TargetCheck check = TargetCheck::kEach;
    std::size_t per_run = 0;
    // Whether the exporter's own metrics follow the gauges.
    bool exporter_metrics = false;
    // The labels of the targets that have any, as configured and as sent.
    std::map<std::string, exporter::TargetLabels> labels;
    Labelling labelling;
    FpingSettings fping;
    PacingSettings pacing;
    // Set once a plan for this set could not fit, so the warning comes once.
    mutable std::atomic<bool> warned_unfit{false};
  };
  static std::shared_ptr<TargetSet> makeSet(std::vector<std::string> targets, std::size_t per_run,
                                            bool exporter_metrics, FpingSettings fping = {},
                                            PacingSettings pacing = {});
  std::shared_ptr<const TargetSet> current() const;

  mutable utils::Mutex mu_;
  std::shared_ptr<const TargetSet> set_ GUARDED_BY(mu_);
};

// Returns a new collector over `targets`.
std::shared_ptr<FpingCollector> NewFpingCollector(std::vector<std::string> targets);

// Makes the module-wide collector and registers it in the process's
// collector registry. Uses the configured targets when SetConfig has
// already handed over a configuration whose list is not empty, otherwise
// the built-in targets. Called once, at module initialisation.
void InitFpingCollector();

// Keeps config.FpingTargets for InitFpingCollector and, when the
// module-wide collector exists, replaces its targets with them, even when
// the list is empty, and logs "Updated fping targets: [a b c]"; takes
// config.FpingTargetsPerRun as the size of a run (or pacing, with
// config.FpingTargetsPerRunAuto), its fping settings, and
// config.ExporterMetrics as whether to send the exporter's own metrics.
// Called at the end of start-up.
void SetConfig(const exporter::Config& config);

// Replaces the module-wide collector's targets, size of a run and whether
// it sends the exporter's own metrics with those of `config`, as SetConfig
// does but without a log line: a reload reports its changes itself.
// Scrapes in flight keep their targets.
void ApplyTargets(const exporter::Config& config);

// Records the outcome of a configuration reload, ending now, in the
// module-wide collector's metrics; does nothing before InitFpingCollector.
void RecordReload(bool succeeded);

// Returns the module-wide collector, or null before InitFpingCollector.
std::shared_ptr<FpingCollector> ModuleCollector();

}  // namespace metrics
