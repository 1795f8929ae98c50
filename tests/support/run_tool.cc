#include "support/run_tool.h"

#include <cstdlib>

#include "support/child.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace support {

ToolResult RunTool(const std::vector<std::string>& argv, std::string_view input) {
  TempDir dir;
  const std::string in = dir / "in", out = dir / "out", err = dir / "err";
  WriteFile(in, input);
  ToolResult result;
  Child child;
  if (argv.empty() || !child.Start(argv, out, err, in)) {
    result.err = "cannot start " + (argv.empty() ? std::string("nothing") : argv.front());
    return result;
  }
  result.status = child.Wait(std::chrono::seconds(30));
  if (result.status < 0) child.Kill();
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

ToolResult RunShell(const std::string& command, std::string_view input) {
  return RunTool({"/bin/sh", "-c", "(" + command + ") 2>&1"}, input);
}

bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace support
