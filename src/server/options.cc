#include "server/options.h"

namespace server {
namespace {

// Written by the parse on the start-up thread, read-only afterwards.
std::chrono::nanoseconds rate_limit_interval{0};
std::int64_t rate_limit_size = 0;
bool use_ratelimit = false;

} // namespace

void RegisterOptions(flags::OptionSet &options) {
  options.Flag("rate_limit_interval", "rate limit interval")
      .Default("1s")
      .Duration(&rate_limit_interval);
  options.Flag("rate_limit_size", "rate limit size")
      .Default("100")
      .Integer(&rate_limit_size);
  options.Flag("use_ratelimit", "use rate limit").Switch(&use_ratelimit);
}

std::chrono::nanoseconds RateLimitInterval() { return rate_limit_interval; }

std::int64_t RateLimitSize() { return rate_limit_size; }

bool UseRateLimit() { return use_ratelimit; }

} // namespace server
