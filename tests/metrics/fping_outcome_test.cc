#include "metrics/fping_outcome.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace metrics {
namespace {

using Kind = process::ExitState::Kind;

// The label values are what alerts and dashboards match on.
TEST(OutcomeName, NamesEveryOutcomeAsTheLabelValue) {
  std::vector<std::string> names;
  for (FpingOutcome outcome : kFpingOutcomes) names.emplace_back(OutcomeName(outcome));
  EXPECT_EQ(names, (std::vector<std::string>{"ok", "unreachable", "unresolved", "failed", "cut",
                                             "cancelled"}));
}

TEST(ClassifyFping, TellsTheEndingsApart) {
  const char* const kCapability =
      "fping could not open its sockets; does the service hold CAP_NET_RAW?";
  const char* const kArguments =
      "fping refused its arguments: this fping does not take -C 3 -q, or a target is malformed";
  const char* const kSignal =
      "fping was ended by a signal echolark did not send: it crashed or something else killed "
      "it, so its results are incomplete";
  const char* const kSilent = "fping printed no result line: nothing was measured";
  const char* const kStrange =
      "fping ended with an exit status fping does not use: is the fping on PATH the real one?";
  using process::Cut;
  auto exited = [](int code) { return process::ExitState{Kind::kExited, code}; };
  auto signaled = [](int signal) { return process::ExitState{Kind::kSignaled, signal}; };
  const struct {
    const char* name;
    process::ExitState state;
    Cut cut;
    bool killed;
    bool printed;  // whether the run has a result line
    std::size_t targets;
    FpingOutcome want;
    const char* problem;
  } cases[] = {
      {"all answered", exited(0), Cut::kNone, false, true, 2, FpingOutcome::kOk, ""},
      {"some unreachable", exited(1), Cut::kNone, false, true, 2, FpingOutcome::kUnreachable, ""},
      {"address not found", exited(2), Cut::kNone, false, true, 2, FpingOutcome::kUnresolved, ""},
      {"bad arguments", exited(3), Cut::kNone, false, true, 2, FpingOutcome::kFailed, kArguments},
      {"no raw socket", exited(4), Cut::kNone, false, false, 2, FpingOutcome::kFailed, kCapability},
      {"odd status", exited(127), Cut::kNone, false, false, 2, FpingOutcome::kFailed, kStrange},
      {"foreign signal", signaled(11), Cut::kNone, false, true, 2, FpingOutcome::kFailed, kSignal},
      {"no line", exited(0), Cut::kNone, false, false, 2, FpingOutcome::kFailed, kSilent},
      {"no line, status 2", exited(2), Cut::kNone, false, false, 1, FpingOutcome::kFailed, kSilent},
      // fping started without targets prints nothing and exits 1.
      {"no targets", exited(1), Cut::kNone, false, false, 0, FpingOutcome::kUnreachable, ""},
      // echolark's own signals: whatever the ending, the cut says it all.
      {"deadline", exited(0), Cut::kDeadline, false, false, 2, FpingOutcome::kCut, ""},
      {"stop", signaled(2), Cut::kRequested, false, true, 2, FpingOutcome::kCut, ""},
      {"killed after SIGINT", signaled(9), Cut::kDeadline, true, false, 2, FpingOutcome::kCut, ""},
      {"killed at the stop", signaled(9), Cut::kNone, true, false, 2, FpingOutcome::kCut, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FpingLines run;
    run.state = c.state;
    run.cut = c.cut;
    run.killed = c.killed;
    if (c.printed) run.lines.push_back({"router1", {3, 0, 3, 0.6}});
    const FpingVerdict verdict = classifyFping(run, c.targets);
    EXPECT_EQ(OutcomeName(verdict.outcome), OutcomeName(c.want));
    EXPECT_EQ(verdict.problem, c.problem);
  }
}

TEST(MatchTargets, FindsTheMissingAndCountsTheAnswered) {
  const std::vector<FpingLine> lines = {
      {"a", {3, 0, 3, 0.3}},  {"b", {3, 3, 0, 0}},  // every probe lost
      {"d", {3, 0, 1, 0.1}},                        // superseded by its later line
      {"ICMP", {4, 0, 0, 0}}, {"d", {3, 3, 0, 0}},
      {"e:", {3, 0, 0, 0}},  // fping's own message about e, no result of e
  };
  // A repeated target counts each time; one with blanks around it is
  // looked up as fping reads it.
  const std::vector<std::string> targets = {"a", " b ", "c", "a", "d", "e"};
  const TargetMatch match = matchTargets(targets, lines);
  EXPECT_EQ(match.missing, (std::vector<std::string_view>{"c", "e"}));
  EXPECT_EQ(match.answered, 2u);
  EXPECT_TRUE(matchTargets({}, lines).missing.empty());
}

}  // namespace
}  // namespace metrics
