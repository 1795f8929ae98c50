// baseMetrics: one gauge of the probe metric set, its descriptor and label names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/prom/model.h"

namespace metrics {

// baseMetrics is one metric of the set. Immutable once made; shared freely
// between concurrent collections.
struct baseMetrics {
  std::vector<std::string> labels;  // the variable label names: "target"
  std::shared_ptr<const prom::Desc> desc;
};

// Returns a baseMetrics with the single variable label "target" and no
// constant labels.
baseMetrics newBaseMetrics(std::string name, std::string help);

}  // namespace metrics
