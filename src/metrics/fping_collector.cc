#include "metrics/fping_collector.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "logger/logger.h"
#include "metrics/fping_run.h"
#include "metrics/fping_runs.h"
#include "metrics/target.h"
#include "platform/text/utf8.h"

namespace metrics {
namespace {

// Holds the module-wide collector and configuration. Written only during
// start-up, before serving begins, and only read afterwards.
struct ModuleState {
  std::shared_ptr<FpingCollector> collector;
  const exporter::Config* config = nullptr;
};

ModuleState& moduleState() {
  static auto* state = new ModuleState();  // never destroyed: collections may outlive main
  return *state;
}

}  // namespace

FpingCollector::FpingCollector(std::vector<std::string> targets)
    : sent_count_(newBaseMetrics("fping_sent_count", "Number of sent probes")),
      lost_count_(newBaseMetrics("fping_lost_count", "Number of lost probes")),
      rtt_count_(
          newBaseMetrics("fping_rtt_count", "Number of measured latencies (successful probes)")),
      rtt_sum_(newBaseMetrics("fping_rtt_sum", "Sum of measured latencies")),
      rtt_avg_(newBaseMetrics("fping_rtt", "Average of measured latencies")),
      // The samples borrow the descriptors, which live as long as this
      // collector: sending them costs no reference count.
      row_descs_{prom::BorrowDesc(sent_count_.desc), prom::BorrowDesc(lost_count_.desc),
                 prom::BorrowDesc(rtt_count_.desc), prom::BorrowDesc(rtt_sum_.desc),
                 prom::BorrowDesc(rtt_avg_.desc)},
      targets_(std::move(targets)) {
  indexTargets();
}

utils::Result<FpingResult> FpingCollector::runFping(const utils::Context* context) const {
  return metrics::runFping(targets_, context);
}

void FpingCollector::updateTargets(std::vector<std::string> targets) {
  targets_ = std::move(targets);
  indexTargets();
}

void FpingCollector::indexTargets() {
  index_ = TargetIndex(targets_);
  targets_check_ = std::all_of(targets_.begin(), targets_.end(), isValidTarget)
                       ? TargetCheck::kDone
                       : TargetCheck::kEach;
}

void FpingCollector::Collect(prom::SampleSink& sink) {
  collect(sink, targets_, index_, targets_per_run_, sink.context(), targets_check_);
}

void FpingCollector::CollectTargets(prom::SampleSink& sink, std::span<const std::string> targets,
                                    std::size_t per_run) const {
  static const TargetIndex kNoIndex;
  collect(sink, targets, kNoIndex, per_run, sink.context(), TargetCheck::kEach);
}

void FpingCollector::collect(prom::SampleSink& sink, std::span<const std::string> targets,
                             const TargetIndex& index, std::size_t per_run,
                             const utils::Context* context, TargetCheck check) const {
  auto slices = splitTargets(targets, per_run);
  // Every run gets the scrape's context by hand: the runs' threads have no
  // current context of their own.
  auto runs = startRuns(slices, [context, check](std::span<const std::string> slice) {
    return runFpingLines(slice, context, check);
  });
  // A client that went away is owed neither an answer nor an error line.
  const bool cancelled = context != nullptr && context->Cancelled();
  bool any_succeeded = false;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i]) {
      any_succeeded = true;
    } else if (cancelled) {
      continue;
    } else if (runs.size() == 1) {
      logger::Errorf("Error running fping: {}", runs[i].error());
    } else {
      // Names the run, so the targets missing from this scrape can be found.
      logger::Errorf("Error running fping: {} (run {} of {}: {} targets from {} left out)",
                     runs[i].error(), i + 1, runs.size(), slices[i].size(), slices[i].front());
    }
  }
  if (!any_succeeded) return;
  PlacedLines placed = placeLines(index, slices, runs);
  runs.clear();  // fping's output, as large as the answer, is not needed past here
  const auto sorted = index.sorted();
  for (std::size_t slot = 0; slot < sorted.size(); ++slot) {
    if (placed.slots[slot]) send(sink, *sorted[slot], *placed.slots[slot]);
  }
  for (const auto& [key, stats] : placed.others) send(sink, key, stats);
}

void FpingCollector::send(prom::SampleSink& sink, const std::string& key,
                          const FpingStats& stats) const {
  // Gathering would fail the whole scrape over such a key; left out here,
  // it costs one log line and the other keys still answer.
  if (!text::IsValidUtf8(key)) {
    logger::Errorf("Skipping fping result {:?}: target label is not valid UTF-8", key);
    return;
  }
  const double average =
      stats.RTTCount > 0 ? stats.RTTSum / static_cast<double>(stats.RTTCount) : 0.0;
  const std::array<double, 5> values = {static_cast<double>(stats.Sent),
                                        static_cast<double>(stats.Lost),
                                        static_cast<double>(stats.RTTCount), stats.RTTSum, average};
  sink.SendRow(row_descs_, prom::ValueType::kGauge, key, values);
}

std::shared_ptr<FpingCollector> NewFpingCollector(std::vector<std::string> targets) {
  return std::make_shared<FpingCollector>(std::move(targets));
}

void InitFpingCollector() {
  ModuleState& state = moduleState();
  std::vector<std::string> targets = exporter::BuiltinTargets();
  if (state.config != nullptr && !state.config->FpingTargets.empty()) {
    targets = state.config->FpingTargets;
  }
  state.collector = NewFpingCollector(std::move(targets));
  exporter::Register(state.collector);
}

void SetConfig(const exporter::Config& config) {
  ModuleState& state = moduleState();
  state.config = &config;
  if (!state.collector) return;
  state.collector->updateTargets(config.FpingTargets);
  logger::Infof("Updated fping targets: [{}]", fmt::join(state.collector->targets(), " "));
  state.collector->setTargetsPerRun(static_cast<std::size_t>(config.FpingTargetsPerRun));
  if (config.FpingTargetsPerRun > 0) {
    logger::Infof("Each scrape runs fping concurrently over at most {} targets per run",
                  config.FpingTargetsPerRun);
  }
}

std::shared_ptr<FpingCollector> ModuleCollector() { return moduleState().collector; }

}  // namespace metrics
