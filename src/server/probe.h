// The probe route: reading the targets of a probe request, and the collector that probes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/fping_collector.h"
#include "platform/prom/model.h"
#include "utils/error.h"

namespace server {

// Returns the values of the "target" parameters of `raw_query`, in order,
// duplicates kept; other parameters are ignored. Fails with a one-line
// reason, fit to answer 400 with: "invalid query: <why>" when the query
// cannot be decoded, "no target: ..." when it names none, "too many
// targets: N given, at most M allowed" past `max_targets`, or "invalid
// target: \"<target>\"" (escaped, so it stays on one line) for the first
// target that fping may not be handed.
[[nodiscard]] utils::Result<std::vector<std::string>> ProbeTargets(std::string_view raw_query,
                                                                   std::int64_t max_targets);

// Returns an unchecked collector that, on every collection, runs fping once
// over `targets` through `collector`, under the context of the collection's
// sink, and sends its samples, followed by the scrape's summary with
// `exporter_metrics`. Keeps both.
std::shared_ptr<prom::Collector> NewProbeCollector(
    std::shared_ptr<const metrics::FpingCollector> collector, std::vector<std::string> targets,
    bool exporter_metrics = false);

// Returns the reason `probe_path` cannot serve as the probe route beside
// `metrics_path`, or nothing when it can: it must begin with "/" and be
// neither the metrics path nor one of the service's own paths (kOwnPaths).
// The reason names the path.
[[nodiscard]] utils::Status ValidateProbePath(std::string_view probe_path,
                                              std::string_view metrics_path);

}  // namespace server
