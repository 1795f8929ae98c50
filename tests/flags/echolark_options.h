// A fixture declaring the service's options the way its modules do, with their
// own targets.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/flags/option_set.h"

namespace flags_test {

// The set is given the addresses of the members beside it, so those targets belong to this one
// object; a copy's set would still point into the original.
struct ServiceOptions {
  ServiceOptions() {
    set.Flag("scrape_uri", "Scrape URI").Short('s').Text(&scrape_uri);
    set.Flag("insecure",
             "Ignore server certificate if using https, Default: false.")
        .Switch(&insecure);
    set.Flag("config", "Configuration file")
        .Short('c')
        .Default("/etc/marl-exporter/echolark.yaml")
        .Text(&config);
    // A set offers --help even when nobody declares it, so what this call adds is the alias -h.
    set.Flag("help", "").Short('h');
    set.Flag("rate_limit_interval", "rate limit interval")
        .Default("1s")
        .Duration(&interval);
    set.Flag("rate_limit_size", "rate limit size")
        .Default("100")
        .Integer(&size);
    set.Flag("use_ratelimit", "use rate limit").Switch(&use_ratelimit);
  }

  flags::OptionSet set;
  std::string scrape_uri;
  bool insecure = false;
  std::string config;
  // The zeros here are not the options' defaults, which are given to the set as the texts "1s" and
  // "100".
  std::chrono::nanoseconds interval{};
  std::int64_t size = 0;
  bool use_ratelimit = false;
};

} // namespace flags_test
