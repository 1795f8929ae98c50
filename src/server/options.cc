#include "server/options.h"

#include <utility>

#include "config/config.h"
#include "exporter/options.h"
#include "platform/text/duration.h"
#include "server/manual.h"

namespace server {
namespace {

// Written by the parse on the start-up thread, read-only afterwards.
std::chrono::nanoseconds rate_limit_interval{0};
std::int64_t rate_limit_size = 0;
bool use_ratelimit = false;
bool enable_reload = false;
std::string web_config_file;
http::Timeouts timeouts;

}  // namespace

void RegisterOptions(flags::OptionSet &options) {
  options.Flag("rate_limit_interval", "rate limit interval")
      .Default("1s")
      .Duration(&rate_limit_interval);
  options.Flag("rate_limit_size", "rate limit size").Default("100").Integer(&rate_limit_size);
  options.Flag("use_ratelimit", "use rate limit").Switch(&use_ratelimit);
  options.Flag("web_config_file", "Web configuration file: TLS and basic authentication")
      .Text(&web_config_file);
  options.Flag("enable_reload", "Serve POST /-/reload, which reloads the configuration file.")
      .Hidden()
      .Switch(&enable_reload);
  const http::Timeouts defaults;
  options.Flag("header_timeout", "time allowed for a request's header")
      .Default(text::FormatDuration(defaults.header))
      .Hidden()
      .Duration(&timeouts.header);
  options.Flag("body_timeout", "time allowed for a request's body")
      .Default(text::FormatDuration(defaults.body))
      .Hidden()
      .Duration(&timeouts.body);
  options.Flag("write_timeout", "time allowed for each write of an answer")
      .Default(text::FormatDuration(defaults.write))
      .Hidden()
      .Duration(&timeouts.write);
  options.Flag("idle_timeout", "time an idle keep-alive connection is kept")
      .Default(text::FormatDuration(defaults.idle))
      .Hidden()
      .Duration(&timeouts.idle);
}

void RegisterServiceOptions(flags::OptionSet &options) {
  options.SetVersion("echolark version " ECHOLARK_VERSION);
  config::RegisterOptions(options);
  exporter::RegisterOptions(options);
  RegisterOptions(options);
  AddManSections(options);
}

std::chrono::nanoseconds RateLimitInterval() { return rate_limit_interval; }

std::int64_t RateLimitSize() { return rate_limit_size; }

bool UseRateLimit() { return use_ratelimit; }

bool EnableReload() { return enable_reload; }

const std::string &WebConfigFile() { return web_config_file; }

utils::Result<http::Timeouts> HttpTimeouts() {
  for (auto [name, value] :
       {std::pair{"header_timeout", timeouts.header}, std::pair{"body_timeout", timeouts.body},
        std::pair{"write_timeout", timeouts.write}, std::pair{"idle_timeout", timeouts.idle}}) {
    if (value <= std::chrono::nanoseconds(0)) {
      return utils::MakeError("invalid --{} {}: it must be positive", name,
                              text::FormatDuration(value));
    }
  }
  return timeouts;
}

}  // namespace server
