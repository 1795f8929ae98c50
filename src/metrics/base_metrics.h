// baseMetrics: one gauge of the probe metric set, its descriptor and label names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/prom/model.h"
#include "utils/error.h"

namespace metrics {

// baseMetrics is one metric of the set. Immutable once made; shared freely
// between concurrent collections.
struct baseMetrics {
  std::vector<std::string> labels;       // the variable label names: "target"
  std::shared_ptr<const prom::Desc> desc;

  // Builds one constant gauge sample from `desc`, `value` and
  // `label_values` and sends it into `sink`. Fails, sending nothing, when
  // the sample cannot be built (a label value that is not valid UTF-8).
  [[nodiscard]] utils::Status collect(prom::SampleSink& sink,
                                      prom::LabelValues label_values, double value) const;
};

// Returns a baseMetrics with the single variable label "target" and no
// constant labels.
baseMetrics newBaseMetrics(std::string name, std::string help);

}  // namespace metrics
