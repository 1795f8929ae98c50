/*
 * Builds the data that the exposition tests scrape: ProbeSamples makes five gauges for a target,
 * and RegistryWith puts samples behind a FixedCollector in a new registry.
 */
#include "prom/fixtures.h"

#include <cstdlib>

namespace prom_test {

std::vector<prom::Sample> ProbeSamples(const std::string& target, double sent, double lost,
                                       double rtt_count, double rtt_sum) {
  // Static descriptors are built once, so samples of different targets share them and fall into
  // the same families.
  static const auto sent_desc = prom::NewDesc("fping_sent_count", "Number of sent probes", {"target"});
  static const auto lost_desc = prom::NewDesc("fping_lost_count", "Number of lost probes", {"target"});
  static const auto rtt_count_desc = prom::NewDesc(
      "fping_rtt_count", "Number of measured latencies (successful probes)", {"target"});
  static const auto rtt_sum_desc =
      prom::NewDesc("fping_rtt_sum", "Sum of measured latencies", {"target"});
  static const auto rtt_desc =
      prom::NewDesc("fping_rtt", "Average of measured latencies", {"target"});
  // The last gauge is derived: a count of 2 and a sum of 0.75 give 0.375. A count of zero gives 0,
  // where dividing 0 by 0 would give NaN.
  return {Gauge(sent_desc, sent, {target}), Gauge(lost_desc, lost, {target}),
          Gauge(rtt_count_desc, rtt_count, {target}), Gauge(rtt_sum_desc, rtt_sum, {target}),
          Gauge(rtt_desc, rtt_count > 0 ? rtt_sum / rtt_count : 0, {target})};
}

std::shared_ptr<prom::Registry> RegistryWith(std::vector<prom::Sample> samples) {
  auto registry = std::make_shared<prom::Registry>();
  auto status = registry->Register(std::make_shared<FixedCollector>(std::move(samples)));
  // There is no test assertion to fail in this helper, so a refused collector stops the program.
  // Bad samples do not end up here; they surface when the registry gathers.
  if (!status) std::abort();
  return registry;
}

}  // namespace prom_test
