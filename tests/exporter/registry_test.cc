/*
 * Checks that the exporter's registry can be registered as a collector with the metrics registry
 * and passes a gather on to its metrics in registration order. Each test metric logs its name when
 * collected.
 */
#include "exporter/registry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/prom/registry.h"

namespace exporter {
namespace {

class NamedMetric : public Metric {
 public:
  NamedMetric(std::string name, std::vector<std::string>& log)
      : name_(std::move(name)), log_(log) {}
  void Collect(prom::SampleSink& sink) override {
    log_.push_back(name_);
    auto desc = prom::NewDesc(name_, "help", {});
    sink.Send(*prom::NewConstMetric(desc, prom::ValueType::kGauge, 1, {}));
  }

 private:
  std::string name_;
  // Held by reference, so the vector must outlive the metric; the test declares it before the
  // registry.
  std::vector<std::string>& log_;
};

TEST(Registry, CollectsEveryMetricInRegistrationOrderThroughTheMetricsRegistry) {
  std::vector<std::string> log;
  auto registry = NewRegistry();
  // Registered against alphabetical order, so that collection order and the sorted families can be
  // told apart.
  registry->Register(std::make_shared<NamedMetric>("b_metric", log));
  registry->Register(std::make_shared<NamedMetric>("a_metric", log));
  EXPECT_EQ(registry->GetMetrics().size(), 2u);

  prom::Registry prom_registry;
  ASSERT_TRUE(prom_registry.Register(registry));
  auto gathered = prom_registry.Gather(nullptr);
  EXPECT_FALSE(gathered.error);
  EXPECT_EQ(log, (std::vector<std::string>{"b_metric", "a_metric"}));
  ASSERT_EQ(gathered.families.size(), 2u);
  EXPECT_EQ(gathered.families[0].name, "a_metric");  // sorted by name
}

}  // namespace
}  // namespace exporter
