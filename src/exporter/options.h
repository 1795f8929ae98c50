// The configuration-file option and the help option's alias.
#pragma once

#include <string>

#include "platform/flags/option_set.h"
#include "platform/flags/parse.h"

namespace exporter {

// Declares config (alias c) on `options`, bound to this module's value,
// gives the help option its alias h, and declares the hidden switches
// strict_config and check_config. Called once at start-up, after the
// config module's options and before the command line is parsed.
void RegisterOptions(flags::OptionSet &options = flags::CommandLine());

// Returns the path of the configuration file; empty until the command line is
// parsed.
const std::string &ConfigPath();

// Return the switches: any problem with the configuration file fails
// start-up (strict), or the file is only checked and nothing starts (check).
bool StrictConfig();
bool CheckConfig();

}  // namespace exporter
