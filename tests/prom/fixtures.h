// Test fixtures: a collector that yields fixed samples, the probe gauges, a scrape request.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/message.h"
#include "platform/prom/model.h"
#include "platform/prom/registry.h"

namespace prom_test {

// FixedCollector yields the same samples on every collection.
class FixedCollector : public prom::Collector {
 public:
  explicit FixedCollector(std::vector<prom::Sample> samples) : samples_(std::move(samples)) {}
  void Collect(prom::SampleSink& sink) override {
    for (const auto& sample : samples_) sink.Send(sample);
  }

 private:
  std::vector<prom::Sample> samples_;
};

// Returns a gauge sample without going through NewConstMetric's checks, so
// tests can hand the registry what a careless collector might.
inline prom::Sample Gauge(std::shared_ptr<const prom::Desc> desc, double value,
                          prom::LabelValues label_values) {
  return prom::Sample{std::move(desc), prom::ValueType::kGauge, value, std::move(label_values)};
}

// Returns the five probe gauges for one target.
inline std::vector<prom::Sample> ProbeSamples(const std::string& target, double sent, double lost,
                                              double rtt_count, double rtt_sum) {
  static const auto sent_desc =
      prom::NewDesc("fping_sent_count", "Number of sent probes", {"target"});
  static const auto lost_desc =
      prom::NewDesc("fping_lost_count", "Number of lost probes", {"target"});
  static const auto rtt_count_desc = prom::NewDesc(
      "fping_rtt_count", "Number of measured latencies (successful probes)", {"target"});
  static const auto rtt_sum_desc =
      prom::NewDesc("fping_rtt_sum", "Sum of measured latencies", {"target"});
  static const auto rtt_desc =
      prom::NewDesc("fping_rtt", "Average of measured latencies", {"target"});
  return {Gauge(sent_desc, sent, {target}), Gauge(lost_desc, lost, {target}),
          Gauge(rtt_count_desc, rtt_count, {target}), Gauge(rtt_sum_desc, rtt_sum, {target}),
          Gauge(rtt_desc, rtt_count > 0 ? rtt_sum / rtt_count : 0, {target})};
}

// Returns a registry with one collector yielding `samples`.
inline std::shared_ptr<prom::Registry> RegistryWith(std::vector<prom::Sample> samples) {
  auto registry = std::make_shared<prom::Registry>();
  auto status = registry->Register(std::make_shared<FixedCollector>(std::move(samples)));
  if (!status) std::abort();
  return registry;
}

// Returns a GET of /metrics carrying `headers`.
inline http::Request MetricsRequest(std::vector<std::pair<std::string, std::string>> headers) {
  http::Request request;
  request.method = "GET";
  request.target = request.path = request.raw_path = "/metrics";
  for (auto& [name, value] : headers) request.headers.Add(name, std::move(value));
  return request;
}

}  // namespace prom_test
