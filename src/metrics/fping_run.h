// runFping: one validated run of fping over a target list, parsed into counts.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "metrics/fping_output.h"
#include "metrics/fping_settings.h"
#include "metrics/fping_stats.h"
#include "platform/process/control.h"
#include "platform/process/run.h"
#include "utils/context.h"
#include "utils/error.h"

namespace metrics {

// fping acts on SIGINT only at its next probe slot, which for one target
// is up to a period away (its probes to a target are 1 s apart unless
// fping_period says otherwise), so it gets kKillGrace, or the period when
// that is longer, to print what it has measured before its process group
// is killed. kAnswerMargin is kept after that for parsing, encoding and
// sending the answer; SIGINT therefore comes the grace and the margin
// before a scrape's deadline (kInterruptLead with fping's own period), or
// halfway to a deadline nearer than that.
inline constexpr std::chrono::milliseconds kKillGrace{1000};
inline constexpr std::chrono::milliseconds kAnswerMargin{200};
inline constexpr std::chrono::milliseconds kInterruptLead = kKillGrace + kAnswerMargin;

// Returns how long fping under `settings` may take to act on SIGINT.
std::chrono::milliseconds KillGrace(const FpingSettings& settings);

// Returns when fping under `settings` gets SIGINT for a scrape due at
// `deadline`: its KillGrace and kAnswerMargin before it, or halfway there
// from `now` when it is nearer.
std::chrono::steady_clock::time_point InterruptAt(std::chrono::steady_clock::time_point deadline,
                                                  std::chrono::steady_clock::time_point now,
                                                  const FpingSettings& settings = {});

// Whether runFping checks the targets itself, or its caller has checked
// them all before (a list that stays the same from scrape to scrape).
enum class TargetCheck { kEach, kDone };

// FpingLines is what one run printed and the result lines read from it,
// in order, their keys viewing `output` (which moves with them), and how
// fping ended.
struct FpingLines {
  std::unique_ptr<const std::string> output;
  std::vector<FpingLine> lines;
  process::ExitState state;
  // Why echolark sent SIGINT to fping's group, if it did.
  process::Cut cut = process::Cut::kNone;
  // Whether echolark killed the group while fping still ran.
  bool killed = false;
};

// Validates every target in order (unless `check` says that is done), then
// runs fping once with FpingArgs(settings, targets) ("fping -C 3 -q
// <targets>" with no setting; targets untrimmed, duplicates kept) with fping looked up afresh on
// PATH, waits for it and parses its combined output. A non-zero exit or a terminating signal is no
// failure: the output is parsed as usual and the ending returned beside it, for the caller to judge
// (classifyFping).
//
// With a `context` that has a deadline, fping gets SIGINT kInterruptLead
// before it, prints what it has measured so far and exits; that partial
// output is parsed as usual and one warning says the run was cut. When the
// context is cancelled (the client went away) fping is ended the same way
// and the run fails with "scrape cancelled". A child that outlasts
// kKillGrace after SIGINT, or kAnswerMargin before the deadline when that
// comes first, is killed with its process group.
//
// Fails, returning no result, with "invalid target: <target>" for the first
// invalid target (fping is not started), "fping execution failed:
// <description>, output: <output>" when fping cannot be found, started or
// read, "fping printed more than <N> bytes" when its output passes 64 KiB
// plus count × (64 bytes + the target's text) per target (fping is killed at
// once, reading stops there), or the parser's "scanner error: ..." for an
// over-long line.
// Thread-safe: each call has its own child and result.
[[nodiscard]] utils::Result<FpingResult> runFping(std::span<const std::string> targets,
                                                  const utils::Context* context = nullptr,
                                                  TargetCheck check = TargetCheck::kEach,
                                                  const FpingSettings& settings = {});

// Runs fping as runFping does and fails as it does, but returns the result
// lines as printed (see parseFpingLines) instead of a map.
[[nodiscard]] utils::Result<FpingLines> runFpingLines(std::span<const std::string> targets,
                                                      const utils::Context* context = nullptr,
                                                      TargetCheck check = TargetCheck::kEach,
                                                      const FpingSettings& settings = {});

}  // namespace metrics
