#include "metrics/fping_collector.h"

#include <utility>

#include <fmt/format.h>

#include "logger/logger.h"
#include "metrics/fping_run.h"
#include "platform/text/unicode.h"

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

FpingCollector::FpingCollector(std::vector<std::string> targets) : targets_(std::move(targets)) {
  metrics_.emplace("sent_count", newBaseMetrics("fping_sent_count", "Number of sent probes"));
  metrics_.emplace("lost_count", newBaseMetrics("fping_lost_count", "Number of lost probes"));
  metrics_.emplace("rtt_count",
                   newBaseMetrics("fping_rtt_count",
                                  "Number of measured latencies (successful probes)"));
  metrics_.emplace("rtt_sum", newBaseMetrics("fping_rtt_sum", "Sum of measured latencies"));
  metrics_.emplace("rtt_avg", newBaseMetrics("fping_rtt", "Average of measured latencies"));
}

utils::Result<FpingResult> FpingCollector::runFping() const {
  return metrics::runFping(targets_);
}

void FpingCollector::updateTargets(std::vector<std::string> targets) {
  targets_ = std::move(targets);
}

void FpingCollector::Collect(prom::SampleSink& sink) {
  auto result = runFping();
  if (!result) {
    logger::Errorf("Error running fping: {}", result.error());
    return;
  }
  for (const auto& [key, stats] : *result) {
    // Checks once per key, so a bad key costs one log line rather than five.
    if (!text::IsValidUtf8(key)) {
      logger::Errorf("Skipping fping result {:?}: target label is not valid UTF-8", key);
      continue;
    }
    double average =
        stats.RTTCount > 0 ? stats.RTTSum / static_cast<double>(stats.RTTCount) : 0.0;
    collectMetric(sink, "sent_count", {key}, static_cast<double>(stats.Sent));
    collectMetric(sink, "lost_count", {key}, static_cast<double>(stats.Lost));
    collectMetric(sink, "rtt_count", {key}, static_cast<double>(stats.RTTCount));
    collectMetric(sink, "rtt_sum", {key}, stats.RTTSum);
    collectMetric(sink, "rtt_avg", {key}, average);
  }
}

void FpingCollector::collectMetric(prom::SampleSink& sink, std::string_view key,
                                   std::vector<std::string> label_values, double value) const {
  auto it = metrics_.find(key);
  if (it == metrics_.end()) {
    logger::Errorf("Unknown metric: {}", key);
    return;
  }
  if (auto status = it->second.collect(sink, std::move(label_values), value); !status) {
    logger::Errorf("Error collecting metric {}: {}", it->second.desc->fq_name, status.error());
  }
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
}

std::shared_ptr<FpingCollector> ModuleCollector() { return moduleState().collector; }

}  // namespace metrics
