// The scrape-URI and insecure command-line options and their check.
#pragma once

#include <string>
#include <string_view>

#include "platform/flags/option_set.h"
#include "platform/flags/parse.h"

namespace config {

// The scrape URI in force when none is given, or when the given one is invalid.
inline constexpr std::string_view kDefaultScrapeUri = "";

// Declares scrape_uri (alias s) and insecure on `options`, bound to this
// module's values. Called once at start-up, before the command line is parsed.
void RegisterOptions(flags::OptionSet &options = flags::CommandLine());

// Return the parsed values; empty and off until the command line is parsed.
const std::string &ScrapeUri();
bool Insecure();

// Checks the parsed values: an invalid scrape URI is logged as two warnings
// and reset to kDefaultScrapeUri; the insecure switch is warned about.
// Runs once, right after the parse, before other threads read the values.
void CheckOptions();

}  // namespace config
