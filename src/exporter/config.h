// The common configuration record with its built-in defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logger/config.h"

namespace exporter {

// Targets probed when no configuration names any: a public resolver,
// loopback and a public web host.
inline const std::vector<std::string>& BuiltinTargets() {
  static const auto* targets = new std::vector<std::string>{"8.8.8.8", "127.0.0.1", "example.com"};
  return *targets;
}

// Config is the common configuration; a default-constructed one holds the
// built-in defaults.
struct Config {
  logger::Config Logging;                       // key log
  std::string Address = "127.0.0.1";            // key address
  std::int64_t Port = 8080;                     // key port
  std::string MetricsPath = "/metrics";         // key metricsPath
  std::vector<std::string> FpingTargets = BuiltinTargets();  // key fping_targets

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace exporter
