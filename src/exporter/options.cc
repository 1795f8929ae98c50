#include "exporter/options.h"

namespace exporter {
namespace {

// Written by the parse on the start-up thread, read-only afterwards.
std::string config_path;

}  // namespace

void RegisterOptions(flags::OptionSet &options) {
  options.Flag("config", "Configuration file")
      .Short('c')
      .Default("/etc/marl-exporter/echolark.yaml")
      .Text(&config_path);
  options.Flag(flags::kHelp, "").Short('h');
}

const std::string &ConfigPath() { return config_path; }

}  // namespace exporter
