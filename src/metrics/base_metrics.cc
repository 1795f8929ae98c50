#include "metrics/base_metrics.h"

#include <utility>

namespace metrics {

utils::Status baseMetrics::collect(prom::SampleSink& sink, prom::LabelValues label_values,
                                   double value) const {
  auto sample =
      prom::NewConstMetric(desc, prom::ValueType::kGauge, value, std::move(label_values));
  if (!sample) return utils::Unexpected(sample.error());
  sink.Send(std::move(*sample));
  return utils::Ok();
}

baseMetrics newBaseMetrics(std::string name, std::string help) {
  baseMetrics metric;
  metric.labels = {"target"};
  metric.desc = prom::NewDesc(std::move(name), std::move(help), metric.labels);
  return metric;
}

}  // namespace metrics
