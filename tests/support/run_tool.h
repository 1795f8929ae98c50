// One-shot runs of outside tools with given input, waited for with a bound.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

struct ToolResult {
  int status = -1;  // exit status, or -1 when the tool did not start or end in time
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] looked up on PATH) with `input` on its standard input
// and waits for it, at most thirty seconds, after which it is killed and the
// status is -1. Its input and output pass through files in a temporary
// directory of its own.
ToolResult RunTool(const std::vector<std::string>& argv, std::string_view input);

// Runs `command` through /bin/sh as RunTool does, with its standard error
// going to the same place as its standard output (`out`).
ToolResult RunShell(const std::string& command, std::string_view input);

// Returns true when `name` is found on PATH.
bool HaveTool(const std::string& name);

}  // namespace support
