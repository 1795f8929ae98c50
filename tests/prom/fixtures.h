// Test fixtures: a collector that yields fixed samples, and registries over them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/prom/model.h"
#include "platform/prom/registry.h"

namespace prom_test {

// FixedCollector yields the same samples on every collection and describes
// the given descriptors (none makes it unchecked).
class FixedCollector : public prom::Collector {
 public:
  explicit FixedCollector(std::vector<prom::Sample> samples,
                          std::vector<std::shared_ptr<const prom::Desc>> described = {})
      : samples_(std::move(samples)), described_(std::move(described)) {}
  void Describe(prom::DescSink& sink) override {
    for (const auto& desc : described_) sink.Send(desc);
  }
  void Collect(prom::SampleSink& sink) override {
    for (const auto& sample : samples_) sink.Send(sample);
  }

 private:
  std::vector<prom::Sample> samples_;
  std::vector<std::shared_ptr<const prom::Desc>> described_;
};

// Returns a gauge sample without going through NewConstMetric's checks, so
// tests can hand the registry what a careless collector might.
inline prom::Sample Gauge(std::shared_ptr<const prom::Desc> desc, double value,
                          prom::LabelValues label_values) {
  return prom::Sample{std::move(desc), prom::ValueType::kGauge, value, std::move(label_values)};
}

// Returns the five probe gauges for one target.
std::vector<prom::Sample> ProbeSamples(const std::string& target, double sent, double lost,
                                       double rtt_count, double rtt_sum);

// Returns a registry with one unchecked collector yielding `samples`.
std::shared_ptr<prom::Registry> RegistryWith(std::vector<prom::Sample> samples);

}  // namespace prom_test
