#include "metrics/fping_outcome.h"

#include <unordered_map>

#include <fmt/format.h>

#include "platform/text/white_space.h"

namespace metrics {

std::string_view OutcomeName(FpingOutcome outcome) {
  switch (outcome) {
    case FpingOutcome::kOk:
      return "ok";
    case FpingOutcome::kUnreachable:
      return "unreachable";
    case FpingOutcome::kUnresolved:
      return "unresolved";
    case FpingOutcome::kFailed:
      return "failed";
    case FpingOutcome::kCut:
      return "cut";
    case FpingOutcome::kCancelled:
      return "cancelled";
  }
  return "failed";
}

TargetMatch matchTargets(std::span<const std::string> targets, std::span<const FpingLine> lines) {
  std::unordered_map<std::string_view, const FpingStats*> last;
  last.reserve(lines.size());
  for (const FpingLine& line : lines) last[line.key] = &line.stats;
  TargetMatch match;
  for (const std::string& target : targets) {
    auto found = last.find(text::TrimSpace(target));
    if (found == last.end()) {
      match.missing.emplace_back(target);
    } else if (found->second->RTTCount > 0) {
      ++match.answered;
    }
  }
  return match;
}

FpingVerdict classifyFping(const FpingLines& run, std::size_t targets) {
  // What a cut run printed is what it measured until then: the cut is the
  // whole story, and its ending is echolark's own doing.
  if (run.cut != process::Cut::kNone || run.killed) return {FpingOutcome::kCut, {}};
  if (run.state.kind == process::ExitState::Kind::kSignaled) {
    return {FpingOutcome::kFailed,
            "fping was ended by a signal echolark did not send: it crashed or something else "
            "killed it, so its results are incomplete"};
  }
  switch (run.state.code) {
    case 0:
    case 1:
    case 2:
      break;
    case 3:
      return {FpingOutcome::kFailed,
              "fping refused its arguments: this fping does not take -C 3 -q, or a target is "
              "malformed"};
    case 4:
      return {FpingOutcome::kFailed,
              "fping could not open its sockets; does the service hold CAP_NET_RAW?"};
    default:
      return {FpingOutcome::kFailed,
              "fping ended with an exit status fping does not use: is the fping on PATH the "
              "real one?"};
  }
  if (targets > 0 && run.lines.empty()) {
    return {FpingOutcome::kFailed, "fping printed no result line: nothing was measured"};
  }
  if (run.state.code == 2) return {FpingOutcome::kUnresolved, {}};
  return {run.state.code == 0 ? FpingOutcome::kOk : FpingOutcome::kUnreachable, {}};
}

}  // namespace metrics
