#include "metrics/exporter_metrics.h"

#include <utility>

#include "logger/logger.h"
#include "platform/process/self_usage.h"

namespace metrics {
namespace {

// Returns `time` in seconds since the Unix epoch.
double unixSeconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

double flag(bool value) { return value ? 1.0 : 0.0; }

void send(prom::SampleSink& sink, const std::shared_ptr<const prom::Desc>& desc,
          prom::ValueType type, double value, prom::LabelValues labels = {}) {
  sink.Send(prom::Sample{desc, type, value, std::move(labels)});
}

void gauge(prom::SampleSink& sink, const std::shared_ptr<const prom::Desc>& desc, double value) {
  send(sink, desc, prom::ValueType::kGauge, value);
}

}  // namespace

// The process_* names and help texts are the ones every Prometheus client
// library exposes, so dashboards and alerts written for them work here.
ExporterMetrics::ExporterMetrics(std::string version, std::string revision)
    : version_(std::move(version)),
      revision_(std::move(revision)),
      build_info_(prom::NewDesc("echolark_build_info",
                                "A metric with a constant '1' value labeled by version and "
                                "revision from which echolark was built.",
                                {"version", "revision"})),
      cpu_seconds_(prom::NewDesc("process_cpu_seconds_total",
                                 "Total user and system CPU time spent in seconds.", {})),
      resident_bytes_(
          prom::NewDesc("process_resident_memory_bytes", "Resident memory size in bytes.", {})),
      virtual_bytes_(
          prom::NewDesc("process_virtual_memory_bytes", "Virtual memory size in bytes.", {})),
      open_fds_(prom::NewDesc("process_open_fds", "Number of open file descriptors.", {})),
      max_fds_(prom::NewDesc("process_max_fds", "Maximum number of open file descriptors.", {})),
      start_time_(prom::NewDesc("process_start_time_seconds",
                                "Start time of the process since unix epoch in seconds.", {})),
      runs_total_(prom::NewDesc("echolark_fping_runs_total",
                                "fping runs since start, by how they ended.", {"outcome"})),
      reload_successful_(prom::NewDesc("echolark_config_last_reload_successful",
                                       "Whether the last configuration reload attempt was "
                                       "successful.",
                                       {})),
      reload_timestamp_(prom::NewDesc("echolark_config_last_reload_success_timestamp_seconds",
                                      "Timestamp of the last successful configuration reload.",
                                      {})),
      probe_success_(prom::NewDesc("echolark_probe_success",
                                   "Whether every fping run of this scrape ended normally and "
                                   "every target has a result.",
                                   {})),
      probe_duration_(prom::NewDesc("echolark_probe_duration_seconds",
                                    "How long the fping runs of this scrape took in seconds.", {})),
      probe_targets_(prom::NewDesc("echolark_probe_targets",
                                   "Number of targets this scrape handed to fping.", {})),
      probe_answered_(prom::NewDesc("echolark_probe_targets_answered",
                                    "Number of targets of this scrape that answered at least one "
                                    "probe.",
                                    {})),
      probe_cut_(prom::NewDesc("echolark_probe_cut",
                               "Whether the scrape deadline or a stop cut an fping run of this "
                               "scrape.",
                               {})),
      last_good_reload_(std::chrono::system_clock::now()) {}

void ExporterMetrics::CountRun(FpingOutcome outcome) {
  runs_[static_cast<std::size_t>(outcome)].fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t ExporterMetrics::Runs(FpingOutcome outcome) const {
  return runs_[static_cast<std::size_t>(outcome)].load(std::memory_order_relaxed);
}

void ExporterMetrics::RecordReload(bool succeeded, std::chrono::system_clock::time_point at) {
  utils::MutexLock lock(mu_);
  reload_succeeded_ = succeeded;
  if (succeeded) last_good_reload_ = at;
}

void ExporterMetrics::SendScrape(prom::SampleSink& sink, const ScrapeSummary& scrape) const {
  gauge(sink, probe_success_, flag(scrape.success));
  gauge(sink, probe_duration_, std::chrono::duration<double>(scrape.duration).count());
  gauge(sink, probe_targets_, static_cast<double>(scrape.targets));
  gauge(sink, probe_answered_, static_cast<double>(scrape.answered));
  gauge(sink, probe_cut_, flag(scrape.cut));
}

void ExporterMetrics::SendExporter(prom::SampleSink& sink) const {
  send(sink, build_info_, prom::ValueType::kGauge, 1, {version_, revision_});

  if (auto usage = process::ReadSelfUsage()) {
    send(sink, cpu_seconds_, prom::ValueType::kCounter, usage->cpu_seconds);
    gauge(sink, resident_bytes_, usage->resident_bytes);
    gauge(sink, virtual_bytes_, usage->virtual_bytes);
    gauge(sink, open_fds_, usage->open_fds);
    gauge(sink, max_fds_, usage->max_fds);
    gauge(sink, start_time_, usage->start_time_seconds);
  } else {
    logger::Errorf("Leaving out the process metrics: {}", usage.error());
  }

  // Every outcome from the start, at 0 too: rate() then needs no first
  // occurrence, and an alert on "failed" sees the series before it grows.
  for (FpingOutcome outcome : kFpingOutcomes) {
    send(sink, runs_total_, prom::ValueType::kCounter, static_cast<double>(Runs(outcome)),
         {std::string(OutcomeName(outcome))});
  }

  bool succeeded = false;
  std::chrono::system_clock::time_point last_good;
  {
    utils::MutexLock lock(mu_);
    succeeded = reload_succeeded_;
    last_good = last_good_reload_;
  }
  gauge(sink, reload_successful_, flag(succeeded));
  gauge(sink, reload_timestamp_, unixSeconds(last_good));
}

}  // namespace metrics
