// Parsing a command line against an option set: the pure core and the process
// wrapper.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/flags/option_set.h"

namespace flags {

// Outcome is what a command line asks of the process.
struct Outcome {
  // Set when the process should end: 1 after a bad command line, 0 after
  // help or a hidden option. Unset when `values` holds every option's value.
  std::optional<int> exit_status;
  std::string out;                                   // text for standard output
  std::string err;                                   // text for standard error
  std::map<std::string, Value, std::less<>> values;  // by long name
};

// Parses `args` (the arguments after the program name) against `options`
// without side effects. A splitting error wins over a help or version
// request (the version text of OptionSet::SetVersion and a line feed on
// standard output), which wins over a value that does not convert; errors
// read "<app>: error: <message>, try --help\n". `width` is the width help
// is wrapped to.
Outcome Evaluate(const OptionSet &options, std::string_view app, std::vector<std::string> args,
                 int width);

// Writes each value of a successful outcome to its option's target.
void Store(const OptionSet &options, const Outcome &outcome);

// Returns the last element of the path the program was started by.
std::string AppName(std::string_view argv0);

// Returns the process-wide option set; the first call declares the parser's own
// options.
OptionSet &CommandLine();

// Parses the process arguments against CommandLine(). Returns with every
// option stored on success; otherwise writes the outcome's texts and ends
// the process with its exit status.
void Parse(int argc, char **argv);

}  // namespace flags
