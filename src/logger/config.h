// The log section of the configuration.
#pragma once

#include <chrono>
#include <string>

namespace logger {

// Config is the `log` mapping of the configuration file.
struct Config {
  std::string Level = "debug";                                // key level
  std::string LogPath = "/var/log/exporter.log";              // key log_path
  std::string MaxSize = "10MB";                               // key max_size, a byte-size text
  std::chrono::nanoseconds MaxAge = std::chrono::hours(168);  // key max_age

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace logger
