// FpingOutcome: how one fping run ended, told apart for operators, and the classification.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/fping_output.h"
#include "metrics/fping_run.h"

namespace metrics {

// FpingOutcome is how one fping run ended, as the runs counter labels it.
enum class FpingOutcome {
  kOk,           // exit status 0: every target answered
  kUnreachable,  // exit status 1: some target did not answer, which a network does
  kUnresolved,   // exit status 2: an address not found, a name that does not resolve
  kFailed,       // fping did not run, or gave nothing to trust: see classifyFping
  kCut,          // echolark interrupted or killed it: the scrape deadline or a stop
  kCancelled,    // the scrape was cancelled: its client went away
};

// Every outcome, in the order of the enum.
inline constexpr std::array<FpingOutcome, 6> kFpingOutcomes = {
    FpingOutcome::kOk,     FpingOutcome::kUnreachable, FpingOutcome::kUnresolved,
    FpingOutcome::kFailed, FpingOutcome::kCut,         FpingOutcome::kCancelled,
};

// Returns the label value of `outcome`: "ok", "unreachable", "unresolved",
// "failed", "cut" or "cancelled".
std::string_view OutcomeName(FpingOutcome outcome);

// TargetMatch is the targets of one run held against its result lines.
struct TargetMatch {
  // The targets that no line names, in run order, viewing the run's targets.
  std::vector<std::string_view> missing;
  // The targets whose line (the last, for a key printed more than once)
  // holds at least one measured latency.
  std::size_t answered = 0;
};

// Returns each target of `targets`, trimmed of white space as fping reads
// it, looked up among the keys of `lines`. A target listed twice counts
// twice. The result views `targets`.
TargetMatch matchTargets(std::span<const std::string> targets, std::span<const FpingLine> lines);

// FpingVerdict is how a run that fping completed is judged.
struct FpingVerdict {
  FpingOutcome outcome = FpingOutcome::kOk;
  // For kFailed, what the ending means for an operator, one sentence
  // without the ending itself; empty otherwise.
  std::string problem;
};

// Judges a run that fping completed over `targets` targets by its ending
// and whether it printed anything. In this order: a run that echolark
// interrupted or killed is kCut, whatever it printed; a signal echolark
// did not send, exit status 3 (invalid arguments), 4 (a system call
// failed: no raw socket) or any status above 4, and no result line at all
// for a non-empty target list are kFailed with their problem; status 2 is
// kUnresolved, 1 kUnreachable and 0 kOk. Which targets lack a line is
// matchTargets's to tell. A run that failed before it completed
// (runFpingLines fails) is kFailed, or kCancelled when its scrape was
// cancelled: the caller tells those apart.
FpingVerdict classifyFping(const FpingLines& run, std::size_t targets);

}  // namespace metrics
