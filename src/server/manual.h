// The manual page's sections about the service: what it does, its configuration file, its signals.
#pragma once

#include "platform/flags/option_set.h"

namespace server {

// Adds DESCRIPTION, CONFIGURATION (every key of the file with its
// built-in value) and SIGNALS to the manual page of `options`.
void AddManSections(flags::OptionSet &options);

}  // namespace server
