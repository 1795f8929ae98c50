#include "metrics/fping_settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "platform/text/duration.h"

namespace metrics {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

std::string number(std::int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

// Returns `value` when it lies in [low, high], else nothing with a problem line.
std::optional<int> inRange(const char* key, std::int64_t value, int low, int high,
                           std::vector<std::string>& problems) {
  if (value < low || value > high) {
    problems.push_back(fmt::format("{}: {} is out of range {}..{}", key, value, low, high));
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// Returns `value` as whole milliseconds when it lies in [low, kMaxTime],
// else nothing with a problem line: fping reads its times in milliseconds,
// so a finer one would be rounded without a word.
std::optional<milliseconds> inTime(const char* key, nanoseconds value, milliseconds low,
                                   std::vector<std::string>& problems) {
  if (value < low || value > kMaxTime) {
    problems.push_back(fmt::format("{}: {} is out of range {}..{}", key,
                                   text::FormatDuration(value), text::FormatDuration(low),
                                   text::FormatDuration(kMaxTime)));
    return std::nullopt;
  }
  if (value % milliseconds(1) != nanoseconds(0)) {
    problems.push_back(fmt::format("{}: {} is not a whole number of milliseconds", key,
                                   text::FormatDuration(value)));
    return std::nullopt;
  }
  return std::chrono::duration_cast<milliseconds>(value);
}

// Returns the address `text` as inet_ntop prints it and its IP version,
// or nothing when it is no IPv4 or IPv6 address literal.
std::optional<std::pair<std::string, int>> parseAddress(const std::string& text) {
  char printed[INET6_ADDRSTRLEN];
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1 &&
      ::inet_ntop(AF_INET, &v4, printed, sizeof printed) != nullptr) {
    return std::pair{std::string(printed), 4};
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1 &&
      ::inet_ntop(AF_INET6, &v6, printed, sizeof printed) != nullptr) {
    return std::pair{std::string(printed), 6};
  }
  return std::nullopt;
}

}  // namespace

FpingSettings ReadFpingSettings(const exporter::Config& config,
                                std::vector<std::string>& problems) {
  FpingSettings settings;
  if (auto count = inRange("fping_count", config.FpingCount, 1, kMaxCount, problems)) {
    settings.count = *count;
  }
  // Zero leaves fping its own value, as an unset key does.
  if (config.FpingInterval != nanoseconds(0)) {
    settings.interval = inTime("fping_interval", config.FpingInterval, kMinInterval, problems)
                            .value_or(milliseconds(0));
  }
  if (config.FpingPeriod != nanoseconds(0)) {
    settings.period =
        inTime("fping_period", config.FpingPeriod, kMinPeriod, problems).value_or(milliseconds(0));
  }
  if (config.FpingTimeout != nanoseconds(0)) {
    settings.timeout = inTime("fping_timeout", config.FpingTimeout, kMinTimeout, problems)
                           .value_or(milliseconds(0));
  }
  if (config.FpingSize != 0) {
    settings.size =
        inRange("fping_size", config.FpingSize, kMinSize, kMaxSize, problems).value_or(0);
  }
  if (config.FpingTos != 0) {
    settings.tos = inRange("fping_tos", config.FpingTos, 1, kMaxTos, problems).value_or(0);
  }
  if (config.FpingTtl != 0) {
    settings.ttl = inRange("fping_ttl", config.FpingTtl, 1, kMaxTtl, problems).value_or(0);
  }
  if (config.FpingIpVersion != 0) {
    if (config.FpingIpVersion == 4 || config.FpingIpVersion == 6) {
      settings.ip_version = static_cast<int>(config.FpingIpVersion);
    } else {
      problems.push_back(
          fmt::format("fping_ip_version: {} is neither 4 nor 6", config.FpingIpVersion));
    }
  }
  if (!config.FpingSource.empty()) {
    auto address = parseAddress(config.FpingSource);
    if (!address) {
      problems.push_back(
          fmt::format("fping_source: {:?} is not an IP address", config.FpingSource));
    } else if (settings.ip_version != 0 && address->second != settings.ip_version) {
      // fping takes such a source without a word; it cannot be what was meant.
      problems.push_back(
          fmt::format("fping_source: {} is an IPv{} address but fping_ip_version is {}",
                      address->first, address->second, settings.ip_version));
    } else {
      settings.source = std::move(address->first);
    }
  }
  return settings;
}

PacingSettings ReadPacingSettings(const exporter::Config& config,
                                  std::vector<std::string>& problems) {
  PacingSettings pacing;
  pacing.automatic = config.FpingTargetsPerRunAuto;
  if (auto floor = inTime("fping_min_interval", config.FpingMinInterval, kMinInterval, problems)) {
    pacing.min_interval = *floor;
  }
  if (config.FpingMaxRuns < 1) {
    problems.push_back(fmt::format("fping_max_runs: {} is below 1", config.FpingMaxRuns));
  } else {
    pacing.max_runs = static_cast<std::size_t>(config.FpingMaxRuns);
  }
  if (auto budget = inTime("fping_budget", config.FpingBudget, milliseconds(1), problems)) {
    pacing.budget = *budget;
  }
  return pacing;
}

std::vector<std::string> FpingArgs(const FpingSettings& settings,
                                   std::span<const std::string> targets) {
  std::vector<std::string> args;
  args.reserve(targets.size() + 18);
  args.insert(args.end(), {"-C", number(settings.count), "-q"});
  if (settings.interval.count() > 0)
    args.insert(args.end(), {"-i", number(settings.interval.count())});
  if (settings.period.count() > 0) args.insert(args.end(), {"-p", number(settings.period.count())});
  if (settings.timeout.count() > 0)
    args.insert(args.end(), {"-t", number(settings.timeout.count())});
  if (settings.size > 0) args.insert(args.end(), {"-b", number(settings.size)});
  if (settings.tos > 0) args.insert(args.end(), {"-O", number(settings.tos)});
  if (settings.ttl > 0) args.insert(args.end(), {"-H", number(settings.ttl)});
  if (!settings.source.empty()) args.insert(args.end(), {"-S", settings.source});
  if (settings.ip_version != 0) args.push_back(settings.ip_version == 6 ? "-6" : "-4");
  args.insert(args.end(), targets.begin(), targets.end());
  return args;
}

milliseconds IntervalOf(const FpingSettings& settings) {
  return settings.interval.count() > 0 ? settings.interval : kDefaultInterval;
}

milliseconds PeriodOf(const FpingSettings& settings) {
  return settings.period.count() > 0 ? settings.period : kDefaultPeriod;
}

milliseconds TimeoutOf(const FpingSettings& settings) {
  if (settings.timeout.count() > 0) return settings.timeout;
  return std::min(PeriodOf(settings), kMaxDefaultTimeout);
}

}  // namespace metrics
