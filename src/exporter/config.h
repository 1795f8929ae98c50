// The common configuration record, its defaults, and reading it from the config file.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "logger/config.h"
#include "platform/yaml/record.h"
#include "utils/error.h"

namespace exporter {

// Targets probed when no configuration names any: a public resolver,
// loopback and a public web host.
inline const std::vector<std::string>& BuiltinTargets() {
  static const auto* targets = new std::vector<std::string>{"8.8.8.8", "127.0.0.1", "example.com"};
  return *targets;
}

// The labels an entry of fping_targets gives its target, by name.
using TargetLabels = std::map<std::string, std::string>;

// Config is the common configuration; a default-constructed one holds the
// built-in defaults.
struct Config {
  logger::Config Logging;                                    // key log
  std::string Address = "127.0.0.1";                         // key address
  std::int64_t Port = 8080;                                  // key port
  std::string MetricsPath = "/metrics";                      // key metricsPath
  std::vector<std::string> FpingTargets = BuiltinTargets();  // key fping_targets
  // The labels of the targets whose entries give any, by target; their
  // series carry them beside "target". A target has one set of labels:
  // entries of one target with different labels are refused.
  std::map<std::string, TargetLabels> FpingTargetLabels;  // from key fping_targets
  // Targets per fping run of one scrape; 0 runs all targets in one run.
  std::int64_t FpingTargetsPerRun = 0;  // key fping_targets_per_run
  // Path of the probe route, which probes the targets named in its query;
  // empty for no such route.
  std::string ProbePath;  // key probe_path
  // Most targets one probe request may name.
  std::int64_t ProbeMaxTargets = 100;  // key probe_max_targets
  // Whether answers carry the exporter's own metrics beside the probe
  // gauges: its build, its process, its fping runs and reloads.
  bool ExporterMetrics = false;  // key exporter_metrics
  // Whether each scrape chooses its runs and interval from its deadline
  // (fping_targets_per_run: auto) instead of FpingTargetsPerRun.
  bool FpingTargetsPerRunAuto = false;
  // fping's own settings, checked by metrics::ReadFpingSettings. Zero (or
  // an empty source) leaves fping's own default: no option at all.
  std::int64_t FpingCount = 3;                // key fping_count (-C)
  std::chrono::nanoseconds FpingInterval{0};  // key fping_interval (-i)
  std::chrono::nanoseconds FpingPeriod{0};    // key fping_period (-p)
  std::chrono::nanoseconds FpingTimeout{0};   // key fping_timeout (-t)
  std::int64_t FpingSize = 0;                 // key fping_size (-b)
  std::int64_t FpingTos = 0;                  // key fping_tos (-O)
  std::int64_t FpingTtl = 0;                  // key fping_ttl (-H)
  std::string FpingSource{};                  // key fping_source (-S)
  std::int64_t FpingIpVersion = 0;            // key fping_ip_version (-4, -6)
  // What pacing may choose: the smallest interval, the most concurrent
  // runs, and the deadline assumed for a scrape without a timeout header.
  std::chrono::nanoseconds FpingMinInterval =
      std::chrono::milliseconds(10);                                // key fping_min_interval
  std::int64_t FpingMaxRuns = 10;                                   // key fping_max_runs
  std::chrono::nanoseconds FpingBudget = std::chrono::seconds(10);  // key fping_budget
  // Whether start-up sends one probe to loopback and logs whether fping
  // can work here at all.
  bool SelfTest = false;  // key self_test

  friend bool operator==(const Config&, const Config&) = default;
};

// Decodes the first YAML document of `contents` over the current values of
// `config`: keys the file names replace their fields, the log mapping
// updates the existing section, unknown keys are ignored. A text without
// any document changes nothing. Fails with a syntax error (nothing
// assigned) or with the list of values that did not fit (everything else
// assigned).
[[nodiscard]] utils::Status DecodeConfig(std::string_view contents, Config& config);

// Decodes as DecodeConfig does and appends to `unknown` the keys of the
// document that neither Config nor config::Settings binds: both records
// are decoded from one file, so a key only the other one has is no typo.
[[nodiscard]] utils::Status DecodeConfig(std::string_view contents, Config& config,
                                         std::vector<yaml::UnknownKey>& unknown);

// Decodes the settings from `contents` as Unpack decodes them from the
// file: fails with "EOF" when the text holds no document.
[[nodiscard]] utils::Status DecodeSettings(std::string_view contents, config::Settings& settings);

// Returns how an unknown key is reported: `unknown configuration key
// "log.levl" (line 4)`.
std::string UnknownKeyText(const yaml::UnknownKey& key);

// Reads the configuration file at `path` into `config` over its current
// values, logging the outcome ("Loaded config file from: <path>", or the
// read or parse failure followed by "Use default config") and each unknown
// key at warn ("Ignoring unknown configuration key ..."). Never fails: a
// missing, unreadable or malformed file leaves what could not be decoded.
void LoadConfig(const std::string& path, Config& config);

// Decodes the settings from the first document of the file at `path`,
// reading it as a stream. A file that does not exist (or cannot be queried)
// is logged and leaves `settings` unchanged with success. Fails with
// "open <path>: <reason>" when the file cannot be opened (logged too), "EOF"
// when it holds no document, or the decoder's error.
[[nodiscard]] utils::Status Unpack(const std::string& path, config::Settings& settings);

}  // namespace exporter
