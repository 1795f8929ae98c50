// Splitting a command line into the options it gives.
#pragma once

#include <string>
#include <vector>

#include "platform/flags/option_set.h"
#include "utils/error.h"

namespace flags {

// Given is one option as it appeared on the command line.
struct Given {
  const Option *option = nullptr;
  std::string value;     // the raw value text of an option that takes one
  bool negated = false;  // a switch given in its "no-" form
};

// Splits `args` (the arguments after the program name) against `options`,
// expanding "@file" arguments, and returns the options given in order.
// Fails with the first problem met from left to right ("unknown long flag
// '--x'", "unknown short flag '-x'", "expected argument for flag '--x'",
// "unexpected x", an argument-file error, "more than 1000 arguments files
// expanded at @f", "arguments files larger than 8 MiB in all at @f") or,
// once everything split, "flag 'x' cannot be repeated".
[[nodiscard]] utils::Result<std::vector<Given>> Split(const OptionSet &options,
                                                      std::vector<std::string> args);

}  // namespace flags
