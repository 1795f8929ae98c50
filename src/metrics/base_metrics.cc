#include "metrics/base_metrics.h"

#include <utility>

namespace metrics {

baseMetrics newBaseMetrics(std::string name, std::string help) {
  baseMetrics metric;
  metric.labels = {"target"};
  metric.desc = prom::NewDesc(std::move(name), std::move(help), metric.labels);
  return metric;
}

}  // namespace metrics
