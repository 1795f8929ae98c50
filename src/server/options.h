// The rate-limit command-line options.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/flags/option_set.h"
#include "platform/flags/parse.h"

namespace server {

// Declares rate_limit_interval, rate_limit_size and use_ratelimit on
// `options`, bound to this module's values. Called once at start-up, after
// the exporter module's options and before the command line is parsed.
void RegisterOptions(flags::OptionSet &options = flags::CommandLine());

// Return the parsed values; zero and off until the command line is parsed.
std::chrono::nanoseconds RateLimitInterval();
std::int64_t RateLimitSize();
bool UseRateLimit();

} // namespace server
