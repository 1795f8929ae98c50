// ExporterMetrics: the exporter's own metrics: build, process, reloads, fping runs and the scrape.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "metrics/fping_outcome.h"
#include "platform/prom/model.h"
#include "utils/mutex.h"

namespace metrics {

// ScrapeSummary is what the fping runs of the scrape being answered came
// to, over all of its runs.
struct ScrapeSummary {
  std::size_t targets = 0;   // targets handed to fping, a repeated one counted each time
  std::size_t answered = 0;  // targets whose result line holds at least one latency
  bool success = true;       // every run ended kOk or kUnreachable, every target has a line
  bool cut = false;          // a run ended kCut
  std::chrono::nanoseconds duration{0};  // from the start of the runs to the end of the last
};

// ExporterMetrics holds what the exporter tells about itself: the build it
// runs, the counts of fping runs by outcome since start and the outcome of
// the last configuration reload, and sends them, with the process's usage
// and a scrape's summary, as samples.
// Thread-safety: every member may be called from any thread at any time.
class ExporterMetrics {
 public:
  // Labels the build info with `version` and `revision`; counts no run yet
  // and takes now as the time of the last good load of the configuration.
  ExporterMetrics(std::string version, std::string revision);

  // Counts one fping run that ended with `outcome`.
  void CountRun(FpingOutcome outcome);
  // Returns the runs counted with `outcome` so far.
  std::uint64_t Runs(FpingOutcome outcome) const;
  // Records the outcome of a configuration reload that ended at `at`; a
  // failed one keeps the time of the last good one.
  void RecordReload(bool succeeded, std::chrono::system_clock::time_point at);

  // Sends the five echolark_probe_* gauges of `scrape`.
  void SendScrape(prom::SampleSink& sink, const ScrapeSummary& scrape) const;
  // Sends echolark_build_info, the process_* metrics read afresh (left
  // out, with an error line, when /proc cannot be read),
  // echolark_fping_runs_total for every outcome, and the two
  // echolark_config_last_reload_* gauges.
  void SendExporter(prom::SampleSink& sink) const;

 private:
  using DescPtr = std::shared_ptr<const prom::Desc>;

  const std::string version_;
  const std::string revision_;
  const DescPtr build_info_;
  const DescPtr cpu_seconds_;
  const DescPtr resident_bytes_;
  const DescPtr virtual_bytes_;
  const DescPtr open_fds_;
  const DescPtr max_fds_;
  const DescPtr start_time_;
  const DescPtr runs_total_;
  const DescPtr reload_successful_;
  const DescPtr reload_timestamp_;
  const DescPtr probe_success_;
  const DescPtr probe_duration_;
  const DescPtr probe_targets_;
  const DescPtr probe_answered_;
  const DescPtr probe_cut_;

  std::array<std::atomic<std::uint64_t>, kFpingOutcomes.size()> runs_{};

  mutable utils::Mutex mu_;
  bool reload_succeeded_ GUARDED_BY(mu_) = true;
  std::chrono::system_clock::time_point last_good_reload_ GUARDED_BY(mu_);
};

}  // namespace metrics
