#include "exporter/config.h"

#include <sys/stat.h>

#include <span>
#include <spanstream>

#include <fmt/format.h>

#include "exporter/config_file.h"
#include "logger/logger.h"
#include "platform/prom/validity.h"
#include "platform/yaml/decode.h"
#include "platform/yaml/record.h"

namespace exporter {
namespace {

// One entry of fping_targets: a target alone, or a target and its labels.
struct targetEntry {
  std::string target;
  TargetLabels labels;
};

// Returns why `name` cannot label a target's series, or an empty text.
std::string labelNameProblem(std::string_view name) {
  if (name == "target") {
    return "invalid label name \"target\": the exporter sets it to the target itself";
  }
  if (name.starts_with("__")) {
    return fmt::format("invalid label name {:?}: names beginning with \"__\" are Prometheus's own",
                       name);
  }
  if (!prom::IsValidLegacyLabelName(name)) {
    return fmt::format("invalid label name {:?}: it must match [a-zA-Z_][a-zA-Z0-9_]*", name);
  }
  return {};
}

yaml::Record bindTargetEntry(targetEntry& entry) {
  yaml::Record record("exporter.FpingTarget");
  record.Text("target", entry.target).TextMap("labels", entry.labels, labelNameProblem);
  return record;
}

// Replaces the targets and their labels with those of `entries`, in order.
// An entry whose target came before with other labels is refused: its
// series could carry only one set.
void assignTargets(Config& config, const std::vector<yaml::Located<targetEntry>>& entries,
                   yaml::TypeErrors& errors) {
  std::vector<std::string> targets;
  targets.reserve(entries.size());
  std::map<std::string, TargetLabels> labels;
  // The first line of each target, and the labels it came with there.
  std::map<std::string_view, const yaml::Located<targetEntry>*> first;
  for (const auto& entry : entries) {
    auto [seen, added] = first.emplace(entry.value.target, &entry);
    if (!added && seen->second->value.labels != entry.value.labels) {
      errors.AddProblem(entry.line, fmt::format("target {:?} is given on line {} with other labels",
                                                entry.value.target, seen->second->line));
      continue;
    }
    targets.push_back(entry.value.target);
    if (added && !entry.value.labels.empty())
      labels.emplace(entry.value.target, entry.value.labels);
  }
  config.FpingTargets = std::move(targets);
  config.FpingTargetLabels = std::move(labels);
}

yaml::Record bindConfig(Config& config) {
  yaml::Record log("logger.Config");
  log.Text("level", config.Logging.Level)
      .Text("log_path", config.Logging.LogPath)
      .Text("max_size", config.Logging.MaxSize)
      .Duration("max_age", config.Logging.MaxAge);
  yaml::Record record("exporter.Config");
  record.Nested("log", std::move(log))
      .Text("address", config.Address)
      .Int64("port", config.Port)
      .Text("metricsPath", config.MetricsPath)
      .RecordList<targetEntry>(
          "fping_targets", bindTargetEntry, "target", "[]string",
          [&config](std::vector<yaml::Located<targetEntry>>&& entries, yaml::TypeErrors& errors) {
            assignTargets(config, entries, errors);
          })
      .CountOrWord("fping_targets_per_run", "auto", config.FpingTargetsPerRun,
                   config.FpingTargetsPerRunAuto)
      .Count("fping_count", config.FpingCount)
      .Duration("fping_interval", config.FpingInterval)
      .Duration("fping_period", config.FpingPeriod)
      .Duration("fping_timeout", config.FpingTimeout)
      .Count("fping_size", config.FpingSize)
      .Count("fping_tos", config.FpingTos)
      .Count("fping_ttl", config.FpingTtl)
      .Text("fping_source", config.FpingSource)
      .Count("fping_ip_version", config.FpingIpVersion)
      .Duration("fping_min_interval", config.FpingMinInterval)
      .Count("fping_max_runs", config.FpingMaxRuns)
      .Duration("fping_budget", config.FpingBudget)
      .Text("probe_path", config.ProbePath)
      .Count("probe_max_targets", config.ProbeMaxTargets)
      .Bool("exporter_metrics", config.ExporterMetrics)
      .Bool("self_test", config.SelfTest);
  return record;
}

// Adds the fields of the settings to `record`.
void addSettings(yaml::Record& record, config::Settings& settings) {
  record.Text("scrape_uri", settings.ScrapeUri).Bool("insecure", settings.Insecure);
}

yaml::Record bindSettings(config::Settings& settings) {
  yaml::Record record("config.Settings");
  addSettings(record, settings);
  return record;
}

}  // namespace

utils::Status DecodeConfig(std::string_view contents, Config& config) {
  return yaml::DecodeText(contents, bindConfig(config));
}

utils::Status DecodeConfig(std::string_view contents, Config& config,
                           std::vector<yaml::UnknownKey>& unknown) {
  // Binds every key of both records to scratch values, only to tell
  // which keys of the file no record has.
  Config scratch_config;
  config::Settings scratch_settings;
  yaml::Record known = bindConfig(scratch_config);
  addSettings(known, scratch_settings);
  return yaml::DecodeText(contents, bindConfig(config), known, unknown);
}

utils::Status DecodeSettings(std::string_view contents, config::Settings& settings) {
  std::ispanstream in(std::span<const char>(contents.data(), contents.size()));
  return yaml::DecodeStream(in, bindSettings(settings));
}

std::string UnknownKeyText(const yaml::UnknownKey& key) {
  return fmt::format("unknown configuration key \"{}\" (line {})", key.path, key.line);
}

void LoadConfig(const std::string& path, Config& config) {
  auto contents = ReadFile(path);
  if (!contents) {
    logger::Errorf("Failed to read config file: {}", contents.error());
    logger::Info("Use default config");
    return;
  }
  std::vector<yaml::UnknownKey> unknown;
  auto status = DecodeConfig(*contents, config, unknown);
  // Still ignored, as always, but named: a misspelt key otherwise leaves
  // its field on the built-in value without a word.
  for (const auto& key : unknown) {
    logger::Warnf("Ignoring {}", UnknownKeyText(key));
  }
  if (!status) {
    logger::Errorf("Failed to parse config file: {}", status.error());
    logger::Info("Use default config");
    return;
  }
  logger::Infof("Loaded config file from: {}", path);
  logger::Info("CommonConfig file loaded");
}

utils::Status Unpack(const std::string& path, config::Settings& settings) {
  struct stat info {};
  // A failed stat counts as success, so a missing file is no error; a file that exists but cannot
  // be opened is one.
  if (::stat(path.c_str(), &info) != 0) {
    logger::Errorf("{} file not found", path);
    logger::Debug("Use default config");
    return utils::Ok();
  }
  auto stream = FileStream::Open(path);
  if (!stream) {
    logger::Errorf("Failed to open config file: {}", stream.error());
    return utils::Unexpected(stream.error());
  }
  // The status is held until the stream has been asked for a read error, which takes precedence
  // over whatever the decoder reported.
  auto status = yaml::DecodeStream(**stream, bindSettings(settings));
  // Reports a failed read rather than the end of input it looked like.
  if (auto error = (*stream)->ReadError())
    return utils::Unexpected(error->Wrap("yaml: input error: "));
  return status;
}

}  // namespace exporter
