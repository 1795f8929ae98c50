#include "exporter/registry.h"

#include <cstdio>
#include <cstdlib>

#include "platform/prom/registry.h"

namespace exporter {
namespace {

std::shared_ptr<Registry>& processRegistry() {
  static auto* registry = new std::shared_ptr<Registry>();
  return *registry;
}

}  // namespace

void Registry::Register(std::shared_ptr<Metric> metric) {
  utils::WriterLock lock(mu_);
  metrics_.push_back(std::move(metric));
}

std::vector<std::shared_ptr<Metric>> Registry::GetMetrics() const {
  utils::ReaderLock lock(mu_);
  return metrics_;
}

void Registry::Collect(prom::SampleSink& sink) {
  for (const auto& metric : GetMetrics()) metric->Collect(sink);
}

std::shared_ptr<Registry> NewRegistry() { return std::make_shared<Registry>(); }

std::shared_ptr<Registry> ProcessRegistry() { return processRegistry(); }

void InitRegistry() {
  if (!processRegistry()) processRegistry() = NewRegistry();
}

void Register(std::shared_ptr<Metric> metric) {
  InitRegistry();
  processRegistry()->Register(std::move(metric));
}

void RegisterPrometheus(prom::Registry& registry) {
  InitRegistry();
  if (auto status = registry.Register(processRegistry()); !status) {
    std::fprintf(stderr, "%s\n", status.error().message().c_str());
    std::exit(1);
  }
}

}  // namespace exporter
