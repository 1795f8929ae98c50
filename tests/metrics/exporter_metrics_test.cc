#include "metrics/exporter_metrics.h"

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace metrics {
namespace {

using std::chrono::system_clock;

// The samples of one collection by their series, written as the text
// format writes them: name{label="value",...}.
struct Series {
  std::map<std::string, prom::ValueType> types;
  std::map<std::string, double> values;
};

// Keeps the samples sent to it as Series.
class SeriesSink : public prom::SampleSink, public Series {
 public:
  SeriesSink() : SampleSink(nullptr) {}
  void Send(prom::Sample sample) override {
    std::string series = sample.desc->fq_name;
    if (!sample.label_values.empty()) {
      std::vector<std::string> pairs;
      for (std::size_t i = 0; i < sample.label_values.size(); ++i) {
        pairs.push_back(
            fmt::format("{}=\"{}\"", sample.desc->variable_labels.at(i), sample.label_values[i]));
      }
      series += fmt::format("{{{}}}", fmt::join(pairs, ","));
    }
    types[series] = sample.type;
    values[series] = sample.value;
  }
};

TEST(ExporterMetrics, SendsTheScrapeSummaryAsGauges) {
  ExporterMetrics metrics("1.2.3", "abc1234");
  ScrapeSummary scrape;
  scrape.targets = 5;
  scrape.answered = 3;
  scrape.success = false;
  scrape.cut = true;
  scrape.duration = std::chrono::milliseconds(2500);
  SeriesSink sink;
  metrics.SendScrape(sink, scrape);
  const std::map<std::string, double> want = {
      {"echolark_probe_success", 0}, {"echolark_probe_duration_seconds", 2.5},
      {"echolark_probe_targets", 5}, {"echolark_probe_targets_answered", 3},
      {"echolark_probe_cut", 1},
  };
  EXPECT_EQ(sink.values, want);
  for (const auto& [series, type] : sink.types) {
    EXPECT_EQ(type, prom::ValueType::kGauge) << series;
  }
}

TEST(ExporterMetrics, CountsRunsAndRecordsReloads) {
  const auto before = system_clock::now();
  ExporterMetrics metrics("1.2.3", "abc1234");
  auto collect = [&metrics] {
    SeriesSink sink;
    metrics.SendExporter(sink);
    return Series(sink);
  };
  const double start = std::chrono::duration<double>(before.time_since_epoch()).count();

  const Series first = collect();
  EXPECT_EQ(first.values.at("echolark_build_info{version=\"1.2.3\",revision=\"abc1234\"}"), 1);
  // Every outcome is there before any run ended with it.
  for (const char* outcome : {"ok", "unreachable", "unresolved", "failed", "cut", "cancelled"}) {
    const std::string series = fmt::format("echolark_fping_runs_total{{outcome=\"{}\"}}", outcome);
    EXPECT_EQ(first.values.at(series), 0) << series;
    EXPECT_EQ(first.types.at(series), prom::ValueType::kCounter) << series;
  }
  EXPECT_EQ(first.values.at("echolark_config_last_reload_successful"), 1);
  EXPECT_NEAR(first.values.at("echolark_config_last_reload_success_timestamp_seconds"), start, 5);
  EXPECT_EQ(first.types.at("process_cpu_seconds_total"), prom::ValueType::kCounter);
  for (const char* gauge : {"process_resident_memory_bytes", "process_virtual_memory_bytes",
                            "process_open_fds", "process_max_fds", "process_start_time_seconds"}) {
    EXPECT_EQ(first.types.at(gauge), prom::ValueType::kGauge) << gauge;
    EXPECT_GT(first.values.at(gauge), 0) << gauge;
  }

  metrics.CountRun(FpingOutcome::kFailed);
  metrics.CountRun(FpingOutcome::kFailed);
  metrics.CountRun(FpingOutcome::kCut);
  const auto good = system_clock::time_point(std::chrono::seconds(1'800'000'000));
  metrics.RecordReload(true, good);
  metrics.RecordReload(false, good + std::chrono::hours(1));
  const Series after = collect();
  EXPECT_EQ(after.values.at("echolark_fping_runs_total{outcome=\"failed\"}"), 2);
  EXPECT_EQ(after.values.at("echolark_fping_runs_total{outcome=\"cut\"}"), 1);
  EXPECT_EQ(after.values.at("echolark_fping_runs_total{outcome=\"ok\"}"), 0);
  // A failed reload keeps the time of the good one before it.
  EXPECT_EQ(after.values.at("echolark_config_last_reload_successful"), 0);
  EXPECT_EQ(after.values.at("echolark_config_last_reload_success_timestamp_seconds"), 1.8e9);
  metrics.RecordReload(true, good + std::chrono::hours(2));
  const Series again = collect();
  EXPECT_EQ(again.values.at("echolark_config_last_reload_successful"), 1);
  EXPECT_EQ(again.values.at("echolark_config_last_reload_success_timestamp_seconds"), 1.8e9 + 7200);
}

}  // namespace
}  // namespace metrics
