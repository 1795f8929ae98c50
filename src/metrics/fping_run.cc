#include "metrics/fping_run.h"

#include <vector>

#include "logger/logger.h"
#include "metrics/fping_output.h"
#include "metrics/target.h"
#include "platform/process/run.h"

namespace metrics {

utils::Result<FpingResult> runFping(std::span<const std::string> targets) {
  for (const std::string& target : targets) {
    if (!isValidTarget(target)) return utils::MakeError("invalid target: {}", target);
  }

  std::vector<std::string> args;
  args.reserve(targets.size() + 3);
  args.insert(args.end(), {"-C", "3", "-q"});
  args.insert(args.end(), targets.begin(), targets.end());

  process::Outcome outcome = process::Run("fping", args);
  if (!outcome.state) {
    return utils::MakeError("fping execution failed: {}, output: {}", outcome.state.error(),
                            outcome.output);
  }
  // fping exits non-zero whenever a host does not answer, so only a start
  // failure is an error; the counts it printed are still wanted.
  if (!outcome.state->Success()) {
    logger::Debugf("fping exit with non-zero status (expected when some hosts are unreachable): {}",
                   outcome.state->Describe());
  }
  return parseFpingOutput(outcome.output);
}

}  // namespace metrics
