// FpingSettings: fping's options and the pacing limits as configured, checked, and turned into
// argv.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "exporter/config.h"

namespace metrics {

// FpingSettings holds fping's options, every one checked against the range
// fping takes. Zero (or an empty source) means fping's own default: no
// option at all. A TOS of 0 is what the system sends anyway.
struct FpingSettings {
  int count = 3;                          // -C, probes per target
  std::chrono::milliseconds interval{0};  // -i, between any two packets
  std::chrono::milliseconds period{0};    // -p, between probes of one target
  std::chrono::milliseconds timeout{0};   // -t, wait for a reply
  int size = 0;                           // -b, data bytes per packet
  int tos = 0;                            // -O
  int ttl = 0;                            // -H
  std::string source;                     // -S, an address as inet_ntop prints it
  int ip_version = 0;                     // -4 or -6

  friend bool operator==(const FpingSettings&, const FpingSettings&) = default;
};

// What pacing (fping_targets_per_run: auto) may choose from.
struct PacingSettings {
  bool automatic = false;
  std::chrono::milliseconds min_interval{10};
  std::size_t max_runs = 10;
  // The deadline assumed for a scrape that names none.
  std::chrono::milliseconds budget{10000};

  friend bool operator==(const PacingSettings&, const PacingSettings&) = default;
};

// The ranges fping 5.1 takes (its manual page and its own checks), and a
// count high enough for any scrape that keeps a run's output bounded.
inline constexpr int kMaxCount = 10000;
inline constexpr std::chrono::milliseconds kMinInterval{1};
inline constexpr std::chrono::milliseconds kMinPeriod{10};
inline constexpr std::chrono::milliseconds kMinTimeout{1};
// Longer than any scrape could wait for; fping itself takes more.
inline constexpr std::chrono::milliseconds kMaxTime = std::chrono::hours(1);
// fping needs 12 bytes of data for its sequence number and timestamp.
inline constexpr int kMinSize = 12;
inline constexpr int kMaxSize = 65487;
inline constexpr int kMaxTos = 255;
inline constexpr int kMaxTtl = 255;

// fping's defaults in its counting mode, which pacing plans with when a
// setting is left to fping.
inline constexpr std::chrono::milliseconds kDefaultInterval{10};
inline constexpr std::chrono::milliseconds kDefaultPeriod{1000};
inline constexpr std::chrono::milliseconds kMaxDefaultTimeout{2000};

// Returns the fping settings of `config`. A value fping would refuse, or
// that is no whole number of milliseconds, or a source that is no IP
// address (or not of the family fping_ip_version names), keeps fping's
// default and adds one line naming the key and the value to `problems`
// ("fping_size: 70000 is out of range 12..65487").
FpingSettings ReadFpingSettings(const exporter::Config& config, std::vector<std::string>& problems);

// Returns the pacing settings of `config`, each bad one left at its
// built-in value with a line in `problems`, as ReadFpingSettings does.
PacingSettings ReadPacingSettings(const exporter::Config& config,
                                  std::vector<std::string>& problems);

// Returns fping's arguments for `settings` over `targets`: "-C <count> -q",
// then the options that are set, then the targets as given. Every option
// value is printed from a checked number or address, never copied from
// the configuration's text.
std::vector<std::string> FpingArgs(const FpingSettings& settings,
                                   std::span<const std::string> targets);

// Returns the interval, period and timeout fping uses under `settings`:
// those set, else fping's own (its timeout follows the period, up to 2 s).
std::chrono::milliseconds IntervalOf(const FpingSettings& settings);
std::chrono::milliseconds PeriodOf(const FpingSettings& settings);
std::chrono::milliseconds TimeoutOf(const FpingSettings& settings);

}  // namespace metrics
