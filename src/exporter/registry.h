// The collector registry: joins the program's collectors into one collector.
#pragma once

#include <memory>
#include <vector>

#include "platform/prom/model.h"
#include "utils/error.h"
#include "utils/mutex.h"

namespace prom {
class Registry;
}

namespace exporter {

// Metric is a collector of the program: it sends zero or more samples into
// the sink on every collection.
class Metric {
 public:
  virtual ~Metric() = default;
  virtual void Collect(prom::SampleSink& sink) = 0;
};

// Registry holds the registered collectors in registration order.
// Thread-safe: Register takes the exclusive lock, GetMetrics the shared one;
// collection runs outside the lock over a snapshot.
class Registry : public prom::Collector {
 public:
  // Appends `metric` at the end.
  void Register(std::shared_ptr<Metric> metric);
  // Returns a snapshot of the registered collectors.
  std::vector<std::shared_ptr<Metric>> GetMetrics() const;
  // Collects from every registered collector in order, in the calling thread.
  void Collect(prom::SampleSink& sink) override;

 private:
  mutable utils::SharedMutex mu_;
  std::vector<std::shared_ptr<Metric>> metrics_ GUARDED_BY(mu_);
};

// Returns a new, empty collector registry.
std::shared_ptr<Registry> NewRegistry();

// Returns the process's collector registry, made by InitRegistry.
std::shared_ptr<Registry> ProcessRegistry();

// Creates the process's collector registry (module initialisation).
void InitRegistry();

// Adds `metric` to the process's collector registry.
void Register(std::shared_ptr<Metric> metric);

// Registers the process's collector registry with `registry`. Registration
// fails only for a missing collector, which would be a fault of this program:
// it then ends the process.
void RegisterPrometheus(prom::Registry& registry);

}  // namespace exporter
