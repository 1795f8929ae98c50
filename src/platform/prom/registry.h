// The metrics registry: registration of collectors and gathering of families.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/prom/model.h"
#include "utils/context.h"
#include "utils/error.h"
#include "utils/mutex.h"

namespace prom {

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
  // Adds `collector`; one added twice is collected twice. Fails only when
  // `collector` is null. Nothing is checked here: every sample is checked
  // when it is gathered.
  [[nodiscard]] utils::Status Register(std::shared_ptr<Collector> collector);

  // Collects from every collector in registration order into one sink that
  // carries `context` (the deadline and cancellation of the request served;
  // null for none), checks each sample and the samples against each other,
  // groups them into families sorted by name, sorts each family's metrics
  // by label values and drops repeated series (the first collected stays).
  // Samples that fail a check are left out and each failure becomes one
  // entry of the returned error, in the order of the samples, repeated
  // series last.
  GatherResult Gather(const utils::Context* context);

 private:
  utils::Mutex mu_;
  std::vector<std::shared_ptr<Collector>> collectors_ GUARDED_BY(mu_);
};

}  // namespace prom
