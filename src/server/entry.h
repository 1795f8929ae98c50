// The lifecycle of the process: module initialisation and Run.
#pragma once

#include <string_view>

#include "utils/error.h"

namespace server {

// Initialises the modules in their documented order (logger defaults,
// options of config, exporter and server, the collector registry and the
// probe collector).
void InitModules();

// Runs the whole lifecycle: set-up, serving until a signal or a serving
// failure, and the stop. Returns the serving error, if any.
[[nodiscard]] utils::Status Run(std::string_view name, std::string_view version, int argc,
                                char** argv);

// Runs the process: InitModules, Run with "echolark" and the build's
// version, and the exit status (1 with the error's text on stderr).
int Main(int argc, char** argv);

}  // namespace server
