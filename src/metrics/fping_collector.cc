#include "metrics/fping_collector.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "logger/logger.h"
#include "metrics/fping_run.h"
#include "metrics/fping_runs.h"
#include "metrics/pacing.h"
#include "metrics/target.h"
#include "platform/text/utf8.h"

namespace metrics {
namespace {

// Holds the module-wide collector and the targets configured before it
// was made. Written only during start-up, before serving begins, and only
// read afterwards; a reload changes the collector's targets, not this.
struct ModuleState {
  std::shared_ptr<FpingCollector> collector;
  std::optional<std::vector<std::string>> configured_targets;
};

ModuleState& moduleState() {
  static auto* state = new ModuleState();  // never destroyed: collections may outlive main
  return *state;
}

// Most targets a log line names; the rest are counted.
constexpr std::size_t kNamedTargets = 10;

// Returns `targets` joined by ", ", the first kNamedTargets of them, and
// "and N more" for the rest.
std::string listTargets(const std::vector<std::string_view>& targets) {
  const std::size_t named = std::min(targets.size(), kNamedTargets);
  std::string list = fmt::format(
      "{}", fmt::join(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(named), ", "));
  if (targets.size() > named) list += fmt::format(" and {} more", targets.size() - named);
  return list;
}

// Returns `duration` in seconds, as the log shows it.
double seconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration<double>(duration).count();
}

// Returns the plan of a paced scrape over `targets` under `context`, which
// may carry no deadline: then the budget stands in for one.
PacingPlan planScrape(const utils::Context* context, std::size_t targets,
                      const FpingSettings& fping, const PacingSettings& pacing) {
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (context != nullptr) deadline = context->Deadline();
  PacingInput input;
  input.targets = targets;
  input.count = fping.count;
  input.period = PeriodOf(fping);
  input.timeout = TimeoutOf(fping);
  input.available = InterruptAt(deadline.value_or(now + pacing.budget), now, fping) - now;
  input.min_interval = pacing.min_interval;
  input.max_interval = IntervalOf(fping);
  input.max_runs = pacing.max_runs;
  return PlanRuns(input);
}

}  // namespace

FpingCollector::FpingCollector(std::vector<std::string> targets)
    : sent_count_(newBaseMetrics("fping_sent_count", "Number of sent probes")),
      lost_count_(newBaseMetrics("fping_lost_count", "Number of lost probes")),
      rtt_count_(
          newBaseMetrics("fping_rtt_count", "Number of measured latencies (successful probes)")),
      rtt_sum_(newBaseMetrics("fping_rtt_sum", "Sum of measured latencies")),
      rtt_avg_(newBaseMetrics("fping_rtt", "Average of measured latencies")),
      exporter_(ECHOLARK_VERSION, ECHOLARK_REVISION),
      set_(makeSet(std::move(targets), 0, false)) {}

std::shared_ptr<FpingCollector::TargetSet> FpingCollector::makeSet(std::vector<std::string> targets,
                                                                   std::size_t per_run,
                                                                   bool exporter_metrics,
                                                                   FpingSettings fping,
                                                                   PacingSettings pacing) {
  auto set = std::make_shared<TargetSet>();
  set->check = std::all_of(targets.begin(), targets.end(), isValidTarget) ? TargetCheck::kDone
                                                                          : TargetCheck::kEach;
  set->targets = std::move(targets);
  set->per_run = per_run;
  set->exporter_metrics = exporter_metrics;
  set->fping = std::move(fping);
  set->pacing = pacing;
  return set;
}

std::shared_ptr<const FpingCollector::TargetSet> FpingCollector::current() const {
  utils::MutexLock lock(mu_);
  return set_;
}

utils::Result<FpingResult> FpingCollector::runFping(const utils::Context* context) const {
  auto set = current();
  return metrics::runFping(set->targets, context, TargetCheck::kEach, set->fping);
}

void FpingCollector::updateTargets(std::vector<std::string> targets) {
  setTargets(std::move(targets), targetsPerRun());
}

void FpingCollector::setTargetsPerRun(std::size_t per_run) { setTargets(targets(), per_run); }

void FpingCollector::setTargets(std::vector<std::string> targets, std::size_t per_run) {
  // Made outside the lock: the check walks the whole list.
  auto old = current();
  auto set = makeSet(std::move(targets), per_run, old->exporter_metrics, old->fping, old->pacing);
  utils::MutexLock lock(mu_);
  set_ = std::move(set);
}

void FpingCollector::applyConfig(const exporter::Config& config) {
  std::vector<std::string> problems;
  FpingSettings fping = ReadFpingSettings(config, problems);
  PacingSettings pacing = ReadPacingSettings(config, problems);
  // Only a lenient start-up gets here with problems: a strict one and a
  // reload refuse them first.
  for (const auto& problem : problems)
    logger::Warnf("Ignoring {}: the built-in value stays", problem);
  auto set = makeSet(config.FpingTargets, static_cast<std::size_t>(config.FpingTargetsPerRun),
                     config.ExporterMetrics, std::move(fping), pacing);
  set->labels = config.FpingTargetLabels;
  set->labelling = labelTargets(config.FpingTargetLabels);
  utils::MutexLock lock(mu_);
  set_ = std::move(set);
}

FpingCollector::Labelling FpingCollector::labelTargets(
    const std::map<std::string, exporter::TargetLabels>& labels) const {
  Labelling labelling;
  std::map<std::vector<std::string>, std::shared_ptr<const LabelledDescs>> descs_by_names;
  for (const auto& [target, target_labels] : labels) {
    std::vector<std::string> names{"target"};
    Labelled labelled;
    for (const auto& [name, value] : target_labels) {
      names.push_back(name);
      labelled.values.push_back(value);
    }
    auto& descs = descs_by_names[names];
    if (!descs) {
      LabelledDescs made;
      const baseMetrics* gauges[] = {&sent_count_, &lost_count_, &rtt_count_, &rtt_sum_, &rtt_avg_};
      for (std::size_t i = 0; i < made.size(); ++i) {
        made[i] = prom::NewDesc(gauges[i]->desc->fq_name, gauges[i]->desc->help, names);
      }
      descs = std::make_shared<const LabelledDescs>(std::move(made));
    }
    labelled.descs = descs;
    labelling.emplace(target, std::move(labelled));
  }
  return labelling;
}

std::size_t FpingCollector::targetsPerRun() const { return current()->per_run; }

bool FpingCollector::exporterMetricsOn() const { return current()->exporter_metrics; }

FpingSettings FpingCollector::fpingSettings() const { return current()->fping; }

PacingSettings FpingCollector::pacingSettings() const { return current()->pacing; }

std::vector<std::string> FpingCollector::targets() const { return current()->targets; }

std::map<std::string, exporter::TargetLabels> FpingCollector::targetLabels() const {
  return current()->labels;
}

void FpingCollector::Collect(prom::SampleSink& sink) {
  // Held to the end of the collection: the runs' slices view its targets.
  auto set = current();
  if (collect(sink, set->targets, set->per_run, set->check, set->exporter_metrics, &set->labelling,
              set->fping, &set->pacing, &set->warned_unfit) &&
      set->exporter_metrics) {
    exporter_.SendExporter(sink);
  }
}

void FpingCollector::CollectTargets(prom::SampleSink& sink, std::span<const std::string> targets,
                                    std::size_t per_run, bool exporter_metrics) const {
  auto set = current();
  collect(sink, targets, per_run, TargetCheck::kEach, exporter_metrics, nullptr, set->fping);
}

bool FpingCollector::collect(prom::SampleSink& sink, std::span<const std::string> targets,
                             std::size_t per_run, TargetCheck check, bool exporter_metrics,
                             const Labelling* labelling, const FpingSettings& fping,
                             const PacingSettings* pacing, std::atomic<bool>* warned) const {
  const utils::Context* context = sink.context();
  FpingSettings settings = fping;
  if (pacing != nullptr && pacing->automatic) {
    const PacingPlan plan = planScrape(context, targets.size(), fping, *pacing);
    per_run = plan.per_run;
    // fping's own interval stays fping's own: no option to say it again.
    if (fping.interval.count() > 0 || plan.interval != kDefaultInterval) {
      settings.interval = plan.interval;
    }
    logger::Debugf(
        "fping pacing: {} targets in {} runs of at most {} at a {}ms interval, {:.3f}s "
        "per run by the plan{}",
        targets.size(), plan.runs, plan.per_run == 0 ? targets.size() : plan.per_run,
        plan.interval.count(), seconds(plan.expected), plan.fits ? "" : ", too long");
    if (!plan.fits && warned != nullptr && !warned->exchange(true)) {
      logger::Warnf(
          "fping pacing cannot fit {} targets with {} probes each into the scrape: {} runs at "
          "the {}ms floor take {:.3f}s each; the deadline cuts the rest (lower "
          "fping_min_interval, raise fping_max_runs or the scrape timeout)",
          targets.size(), fping.count, plan.runs, plan.interval.count(), seconds(plan.expected));
    }
  }
  auto slices = splitTargets(targets, per_run);
  const auto started = std::chrono::steady_clock::now();
  // Every run gets the scrape's context: each runs on a thread of its own.
  auto runs = startRuns(slices, [context, check, &settings](std::span<const std::string> slice) {
    return runFpingLines(slice, context, check, settings);
  });
  ScrapeSummary scrape;
  scrape.duration = std::chrono::steady_clock::now() - started;
  scrape.targets = targets.size();
  // A client that went away is owed neither an answer nor an error line.
  if (context != nullptr && context->Cancelled()) {
    for (std::size_t i = 0; i < runs.size(); ++i) exporter_.CountRun(FpingOutcome::kCancelled);
    return false;
  }
  // The lines of the runs that succeeded, in run order; their keys view
  // the runs' output.
  std::vector<FpingLine> lines;
  bool any_succeeded = false;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const FpingOutcome outcome = judgeRun(runs[i], slices, i, exporter_metrics, scrape);
    exporter_.CountRun(outcome);
    scrape.success =
        scrape.success && (outcome == FpingOutcome::kOk || outcome == FpingOutcome::kUnreachable);
    scrape.cut = scrape.cut || outcome == FpingOutcome::kCut;
    if (runs[i]) {
      any_succeeded = true;
      lines.insert(lines.end(), runs[i]->lines.begin(), runs[i]->lines.end());
    }
  }
  if (any_succeeded) {
    // Sent sorted by key, each of the five families reaches gathering in
    // order and needs no sort of its own: one sort here instead of five.
    // Stable, so of a key printed more than once the last line comes last,
    // and it is the one sent.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const FpingLine& a, const FpingLine& b) { return a.key < b.key; });
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i + 1 < lines.size() && lines[i + 1].key == lines[i].key) continue;
      send(sink, lines[i].key, lines[i].stats, labelling);
    }
  }
  // Sent when every run failed too: that is when it matters most.
  if (exporter_metrics) exporter_.SendScrape(sink, scrape);
  return true;
}

FpingOutcome FpingCollector::judgeRun(const utils::Result<FpingLines>& run,
                                      const std::vector<std::span<const std::string>>& slices,
                                      std::size_t index, bool measure,
                                      ScrapeSummary& scrape) const {
  const std::span<const std::string> slice = slices[index];
  if (!run) {
    if (slices.size() == 1) {
      logger::Errorf("Error running fping: {}", run.error());
    } else {
      // Names the run, so the targets missing from this scrape can be found.
      logger::Errorf("Error running fping: {} (run {} of {}: {} targets from {} left out)",
                     run.error(), index + 1, slices.size(), slice.size(), slice.front());
    }
    return FpingOutcome::kFailed;
  }
  const FpingVerdict verdict = classifyFping(*run, slice.size());
  // Holding the targets against the lines costs a lookup per target, paid
  // only where it is used: an unresolved run's warning, and the summary.
  TargetMatch match;
  if (verdict.outcome == FpingOutcome::kUnresolved || measure) {
    match = matchTargets(slice, run->lines);
    scrape.answered += match.answered;
    if (!match.missing.empty()) scrape.success = false;
  }
  // Which targets the line speaks of: a split scrape names its run.
  auto scope = [&] {
    if (slices.size() == 1) {
      return fmt::format("{}, {} targets", run->state.Describe(), slice.size());
    }
    return fmt::format("{}, run {} of {}: {} targets from {}", run->state.Describe(), index + 1,
                       slices.size(), slice.size(), slice.front());
  };
  switch (verdict.outcome) {
    case FpingOutcome::kUnreachable:
      logger::Debugf(
          "fping exit with non-zero status (expected when some hosts are unreachable): {}",
          run->state.Describe());
      break;
    case FpingOutcome::kUnresolved:
      if (match.missing.empty()) {
        logger::Warnf("fping could not find the address of some targets ({})", scope());
      } else {
        logger::Warnf("fping printed no result for {} targets, left out of the answer: {} ({})",
                      match.missing.size(), listTargets(match.missing), scope());
      }
      break;
    case FpingOutcome::kFailed:
      logger::Errorf("{} ({})", verdict.problem, scope());
      break;
    case FpingOutcome::kOk:
    case FpingOutcome::kCut:  // the run logged its cut itself
    case FpingOutcome::kCancelled:
      break;
  }
  return verdict.outcome;
}

void FpingCollector::send(prom::SampleSink& sink, std::string_view key, const FpingStats& stats,
                          const Labelling* labelling) const {
  // Gathering would fail the whole scrape over such a key; left out here,
  // it costs one log line and the other keys still answer.
  if (!text::IsValidUtf8(key)) {
    logger::Errorf("Skipping fping result {:?}: target label is not valid UTF-8", key);
    return;
  }
  const double average =
      stats.RTTCount > 0 ? stats.RTTSum / static_cast<double>(stats.RTTCount) : 0.0;
  const std::pair<const baseMetrics&, double> samples[] = {
      {sent_count_, static_cast<double>(stats.Sent)},
      {lost_count_, static_cast<double>(stats.Lost)},
      {rtt_count_, static_cast<double>(stats.RTTCount)},
      {rtt_sum_, stats.RTTSum},
      {rtt_avg_, average},
  };
  // Looked up only when some target has labels: most configurations have none.
  const Labelled* labelled = nullptr;
  if (labelling != nullptr && !labelling->empty()) {
    if (auto found = labelling->find(key); found != labelling->end()) labelled = &found->second;
  }
  for (std::size_t i = 0; i < std::size(samples); ++i) {
    const auto& [metric, value] = samples[i];
    prom::Sample sample{
        labelled ? (*labelled->descs)[i] : metric.desc, prom::ValueType::kGauge, value, {}};
    sample.label_values.emplace_back(key);
    if (labelled) {
      sample.label_values.insert(sample.label_values.end(), labelled->values.begin(),
                                 labelled->values.end());
    }
    sink.Send(std::move(sample));
  }
}

std::shared_ptr<FpingCollector> NewFpingCollector(std::vector<std::string> targets) {
  return std::make_shared<FpingCollector>(std::move(targets));
}

void InitFpingCollector() {
  ModuleState& state = moduleState();
  std::vector<std::string> targets = exporter::BuiltinTargets();
  if (state.configured_targets && !state.configured_targets->empty()) {
    targets = *state.configured_targets;
  }
  state.collector = NewFpingCollector(std::move(targets));
  exporter::Register(state.collector);
}

void SetConfig(const exporter::Config& config) {
  ModuleState& state = moduleState();
  state.configured_targets = config.FpingTargets;
  if (!state.collector) return;
  ApplyTargets(config);
  logger::Infof("Updated fping targets: [{}]", fmt::join(config.FpingTargets, " "));
  if (!config.FpingTargetLabels.empty()) {
    logger::Infof("{} of them carry labels of their own", config.FpingTargetLabels.size());
  }
  if (config.FpingTargetsPerRunAuto) {
    logger::Info("Each scrape paces fping to its deadline: runs and interval chosen per scrape");
  } else if (config.FpingTargetsPerRun > 0) {
    logger::Infof("Each scrape runs fping concurrently over at most {} targets per run",
                  config.FpingTargetsPerRun);
  }
}

void ApplyTargets(const exporter::Config& config) {
  if (auto& collector = moduleState().collector) collector->applyConfig(config);
}

void RecordReload(bool succeeded) {
  if (auto& collector = moduleState().collector) {
    collector->exporterMetrics().RecordReload(succeeded, std::chrono::system_clock::now());
  }
}

std::shared_ptr<FpingCollector> ModuleCollector() { return moduleState().collector; }

}  // namespace metrics
