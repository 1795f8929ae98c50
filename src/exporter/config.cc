#include "exporter/config.h"

#include <sys/stat.h>

#include <span>
#include <spanstream>

#include <fmt/format.h>

#include "exporter/config_file.h"
#include "logger/logger.h"
#include "platform/yaml/decode.h"
#include "platform/yaml/record.h"

namespace exporter {
namespace {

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
      .TextList("fping_targets", config.FpingTargets)
      .Count("fping_targets_per_run", config.FpingTargetsPerRun)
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
  auto status = yaml::DecodeStream(**stream, bindSettings(settings));
  // Reports a failed read rather than the end of input it looked like.
  if (auto error = (*stream)->ReadError())
    return utils::Unexpected(error->Wrap("yaml: input error: "));
  return status;
}

}  // namespace exporter
