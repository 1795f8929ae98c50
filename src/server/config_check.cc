#include "server/config_check.h"

#include <fmt/format.h>

#include "exporter/config_file.h"
#include "logger/level.h"
#include "metrics/fping_settings.h"
#include "metrics/target.h"
#include "platform/http/listen_address.h"
#include "platform/http/router.h"
#include "platform/text/byte_size.h"
#include "server/health.h"
#include "server/probe.h"

namespace server {
namespace {

constexpr std::string_view kTypeErrorsHeader = "yaml: unmarshal errors:\n";

// Adds the problems of a decoding failure, one line per value that did not
// fit: a list of type errors reads as one message, but each is its own
// problem to an operator reading --check_config.
void addDecodeProblems(const utils::Error& error, std::vector<std::string>& problems) {
  std::string_view text = error.message();
  if (!text.starts_with(kTypeErrorsHeader)) {
    problems.emplace_back(text);
    return;
  }
  text.remove_prefix(kTypeErrorsHeader.size());
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (line.starts_with(' ')) line.remove_prefix(1);
    if (!line.empty()) problems.push_back(fmt::format("yaml: {}", line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Registers the routes of the HTTP set-up on a router of its own, which
// refuses exactly what the real one would.
utils::Status checkRoutes(const exporter::Config& config) {
  if (auto status = ValidateMetricsPath(config.MetricsPath); !status) return status;
  http::Router router;
  auto none = [](http::ResponseWriter&, const http::Request&) {};
  if (auto status = router.TryHandle(config.MetricsPath, none, /*blocking=*/true); !status) {
    return status;
  }
  if (!config.ProbePath.empty()) {
    if (auto status = ValidateProbePath(config.ProbePath, config.MetricsPath); !status) {
      return status;
    }
    if (auto status = router.TryHandle(config.ProbePath, none, /*blocking=*/true); !status) {
      return status;
    }
  }
  if (auto status = router.TryHandle("/", none); !status) return status;
  if (auto status = router.TryHandle(std::string(kHealthyPath), none); !status) return status;
  if (auto status = router.TryHandle(std::string(kReadyPath), none); !status) return status;
  return router.TryHandle("/favicon.ico", none);
}

}  // namespace

utils::Status ValidateMetricsPath(std::string_view metrics_path) {
  if (metrics_path.empty() || IsOwnPath(metrics_path)) {
    return utils::MakeError("invalid metrics path \"{}\": it must not be empty nor one of {}",
                            metrics_path, OwnPathsText());
  }
  return utils::Ok();
}

std::vector<std::string> ConfigProblems(const exporter::Config& config) {
  std::vector<std::string> problems;
  if (!logger::ParseLevel(config.Logging.Level)) {
    problems.push_back(fmt::format("log.level: unknown log level {:?} (debug, info or warn)",
                                   config.Logging.Level));
  }
  if (auto size = text::ParseByteSize(config.Logging.MaxSize); !size) {
    problems.push_back(fmt::format("log.max_size: {}", size.error()));
  }
  if (auto address = http::ParseListenAddress(fmt::format("{}:{}", config.Address, config.Port));
      !address) {
    problems.push_back(fmt::format("address and port: {}", address.error()));
  }
  if (auto status = checkRoutes(config); !status) problems.emplace_back(status.error().message());
  for (const auto& target : config.FpingTargets) {
    if (!metrics::isValidTarget(target)) {
      problems.push_back(fmt::format("fping_targets: invalid target {:?}", target));
    }
  }
  (void)metrics::ReadFpingSettings(config, problems);
  (void)metrics::ReadPacingSettings(config, problems);
  return problems;
}

StrictConfig ReadStrictConfig(const std::string& path) {
  StrictConfig loaded;
  auto contents = exporter::ReadFile(path);
  if (!contents) {
    loaded.problems.emplace_back(contents.error().message());
    return loaded;
  }
  std::vector<yaml::UnknownKey> unknown;
  auto common = exporter::DecodeConfig(*contents, loaded.common, unknown);
  if (!common) {
    addDecodeProblems(common.error(), loaded.problems);
    // A syntax error decodes nothing, so there is nothing more to check.
    if (!common.error().message().starts_with(kTypeErrorsHeader)) return loaded;
  }
  if (auto settings = exporter::DecodeSettings(*contents, loaded.settings); !settings) {
    if (settings.error().message() == "EOF") {
      loaded.problems.emplace_back("the file holds no YAML document");
    } else {
      addDecodeProblems(settings.error(), loaded.problems);
    }
  }
  for (const auto& key : unknown) loaded.problems.push_back(exporter::UnknownKeyText(key));
  for (auto& problem : ConfigProblems(loaded.common)) loaded.problems.push_back(std::move(problem));
  return loaded;
}

}  // namespace server
