#include "server/probe.h"

#include <utility>

#include <fmt/format.h>

#include "metrics/target.h"
#include "platform/http/target.h"
#include "server/health.h"

namespace server {
namespace {

class ProbeCollector : public prom::Collector {
 public:
  ProbeCollector(std::shared_ptr<const metrics::FpingCollector> collector,
                 std::vector<std::string> targets, bool exporter_metrics)
      : collector_(std::move(collector)),
        targets_(std::move(targets)),
        exporter_metrics_(exporter_metrics) {}

  // A probe asks for a handful of targets, so one run serves it whatever
  // the metrics path's run size.
  void Collect(prom::SampleSink& sink) override {
    collector_->CollectTargets(sink, targets_, 0, exporter_metrics_);
  }

 private:
  std::shared_ptr<const metrics::FpingCollector> collector_;
  std::vector<std::string> targets_;
  bool exporter_metrics_;
};

}  // namespace

utils::Result<std::vector<std::string>> ProbeTargets(std::string_view raw_query,
                                                     std::int64_t max_targets) {
  auto params = http::ParseQuery(raw_query);
  if (!params) return utils::Unexpected(params.error().Wrap("invalid query: "));
  std::vector<std::string> targets;
  for (auto& [name, value] : *params) {
    if (name == "target") targets.push_back(std::move(value));
  }
  if (targets.empty()) return utils::MakeError("no target: name one or more with target=<host>");
  if (static_cast<std::int64_t>(targets.size()) > max_targets) {
    return utils::MakeError("too many targets: {} given, at most {} allowed", targets.size(),
                            max_targets);
  }
  for (const auto& target : targets) {
    if (!metrics::isValidTarget(target)) return utils::MakeError("invalid target: {:?}", target);
  }
  return targets;
}

std::shared_ptr<prom::Collector> NewProbeCollector(
    std::shared_ptr<const metrics::FpingCollector> collector, std::vector<std::string> targets,
    bool exporter_metrics) {
  return std::make_shared<ProbeCollector>(std::move(collector), std::move(targets),
                                          exporter_metrics);
}

utils::Status ValidateProbePath(std::string_view probe_path, std::string_view metrics_path) {
  if (probe_path.empty() || probe_path.front() != '/' || IsOwnPath(probe_path) ||
      probe_path == metrics_path) {
    return utils::MakeError(
        "invalid probe path {:?}: it must begin with \"/\" and be neither the metrics path nor "
        "one of {}",
        probe_path, OwnPathsText());
  }
  return utils::Ok();
}

}  // namespace server
