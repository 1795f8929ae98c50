// Checking a configuration as strict start-up, --check_config and a reload do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "exporter/config.h"
#include "utils/error.h"

namespace server {

// Returns the reason `metrics_path` cannot be the metrics route, or nothing
// when it can: it must not be empty, which cannot be routed at all, nor
// one of the service's own paths (kOwnPaths: the landing page, the icon,
// the health and reload routes). The reason names the path.
[[nodiscard]] utils::Status ValidateMetricsPath(std::string_view metrics_path);

// Returns one line for each value of `config` that start-up could not use
// or would use other than meant: an unknown log level, a log size the
// byte-size parse refuses, a listen address or port that does not parse,
// a metrics or probe path the router refuses, an invalid target, an fping
// or pacing setting out of fping's range or of the wrong form. Empty
// when there is none.
std::vector<std::string> ConfigProblems(const exporter::Config& config);

// StrictConfig is the configuration file read under the strict rules:
// nothing falls back to the built-in values, and every problem is listed.
struct StrictConfig {
  exporter::Config common;    // the built-in values with the file laid over
  config::Settings settings;  // decoded from the same text
  // One line each, in the order found; empty when the file is sound.
  std::vector<std::string> problems;
};

// Reads the configuration file at `path` once and decodes both records from
// it. A file that cannot be read, does not parse, holds no document, holds
// a value of the wrong type or a key that no record has, or holds values
// that ConfigProblems reports, is listed in `problems`; a syntax error or a
// failed read stops the reading there. Logs nothing.
StrictConfig ReadStrictConfig(const std::string& path);

}  // namespace server
