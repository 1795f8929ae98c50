// The rate-limit command-line options and the hidden bounds of HTTP connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/flags/option_set.h"
#include "platform/flags/parse.h"
#include "platform/http/limits.h"
#include "utils/error.h"

namespace server {

// Declares rate_limit_interval, rate_limit_size, use_ratelimit and
// web_config_file on `options`, bound to this module's values, the hidden
// enable_reload, and
// the hidden header_timeout,
// body_timeout, write_timeout and idle_timeout, which only --help-long
// lists (tests lower them; so may an operator on an unusual network). Called once at start-up,
// after the exporter module's options and before the command line is parsed.
void RegisterOptions(flags::OptionSet &options = flags::CommandLine());

// Declares every option of the service on `options` in the order help lists
// them: the hidden version switch (answered with "echolark version
// <version>"), the config module's, the exporter module's, then this
// module's, and the manual page's sections about the service. Called once
// at start-up, before the command line is parsed.
void RegisterServiceOptions(flags::OptionSet &options = flags::CommandLine());

// Return the parsed values; zero and off until the command line is parsed.
std::chrono::nanoseconds RateLimitInterval();
std::int64_t RateLimitSize();
bool UseRateLimit();
// Returns whether POST /-/reload is served; off unless given.
bool EnableReload();
// Returns the path of the web configuration file; empty (plain HTTP, no
// authentication) unless given.
const std::string &WebConfigFile();

// Returns the connection timeouts given on the command line (the server's
// defaults until it is parsed). Fails with "invalid --<name> <value>: it
// must be positive" for a timeout of zero or less, which would leave a
// connection unbounded or cut every request.
[[nodiscard]] utils::Result<http::Timeouts> HttpTimeouts();

}  // namespace server
