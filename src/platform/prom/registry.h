// The metrics registry: registration of collectors and gathering of families.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/prom/model.h"
#include "utils/error.h"

namespace prom {

// The labels of a gathered metric.
using Labels = SmallList<LabelPair>;

// A gathered metric: label pairs sorted by name, and the value.
struct GatheredMetric {
  Labels labels;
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

// Registry gathers from its collectors. Thread-safe: registration and
// gathering may run from any thread; collection runs outside the lock, so
// concurrent gatherings collect concurrently.
class Registry {
 public:
  // Adds `collector`. Collectors that describe nothing are accepted unchecked,
  // without any test. A described collector is refused when a descriptor is
  // invalid, when its name and constant label values were registered before,
  // or when a registered descriptor of the same name has other label names or
  // help; nothing of a refused collector is kept.
  [[nodiscard]] utils::Status Register(std::shared_ptr<Collector> collector);
  // Collects from every collector in registration order, groups the samples
  // into families sorted by name, sorts each family's metrics by label
  // values, and checks them against each other (and, for a described
  // collector, against its descriptors). Samples that fail a check are left
  // out and each failure becomes one entry of the returned error.
  GatherResult Gather();

 private:
  struct Entry {
    std::shared_ptr<Collector> collector;
    // Identities of the descriptors the collector announced; empty when it
    // is unchecked.
    std::unordered_set<std::string> desc_ids;
  };

  std::mutex mu_;
  std::vector<Entry> collectors_;
  std::unordered_set<std::string> desc_ids_;
  // Help and label names of every registered name, so that one name keeps
  // one shape across collectors.
  std::unordered_map<std::string, std::string> shapes_;
  // Samples collected by the last gathering; collections rarely change in
  // size, so reserving as many spares regrowing the buffer on every scrape.
  std::atomic<std::size_t> last_sample_count_{0};
};

}  // namespace prom
