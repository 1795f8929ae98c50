#include "exporter/options.h"

namespace exporter {
namespace {

// Written by the parse on the start-up thread, read-only afterwards.
std::string config_path;
bool strict_config = false;
bool check_config = false;

}  // namespace

void RegisterOptions(flags::OptionSet &options) {
  options.Flag("config", "Configuration file")
      .Short('c')
      .Default("/etc/marl-exporter/echolark.yaml")
      .Text(&config_path);
  options.Flag(flags::kHelp, "").Short('h');
  options.Flag("strict_config", "Fail start-up on any problem with the configuration file.")
      .Hidden()
      .Switch(&strict_config);
  options
      .Flag("check_config",
            "Check the command line and the configuration file, print each problem and exit.")
      .Hidden()
      .Switch(&check_config);
}

const std::string &ConfigPath() { return config_path; }

bool StrictConfig() { return strict_config; }

bool CheckConfig() { return check_config; }

}  // namespace exporter
