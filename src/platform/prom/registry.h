// The metrics registry: registration of collectors and gathering of families.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/prom/model.h"
#include "utils/error.h"

namespace prom {

// A gathered metric: label pairs sorted by name, and the value.
struct GatheredMetric {
  std::vector<LabelPair> labels;
  double value = 0;
};

// A metric family: one name, help and type, its metrics sorted by label values.
struct MetricFamily {
  std::string name;
  std::string help;
  ValueType type = ValueType::kGauge;
  std::vector<GatheredMetric> metrics;
};

// The result of one gathering: the families that passed the checks, sorted by
// name, and an error listing every violation (none when all passed).
struct GatherResult {
  std::vector<MetricFamily> families;
  std::optional<utils::Error> error;
};

// Registry gathers from its collectors. Thread-safe.
class Registry {
 public:
  // Adds `collector`. Collectors that describe nothing are accepted unchecked.
  [[nodiscard]] utils::Status Register(std::shared_ptr<Collector> collector);
  // Collects from every collector, groups, checks and sorts the samples.
  GatherResult Gather();

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<Collector>> collectors_;
};

}  // namespace prom
