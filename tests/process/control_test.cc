// Runs cut short: the interrupt time, the grace period, Control and the registry.
#include "platform/process/control.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/run.h"

namespace process {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Kind = ExitState::Kind;

// Prints "partial" and exits 0 on SIGINT, as fping prints its summary.
constexpr const char* kPartialOnInterrupt = "trap 'echo partial; exit 0' INT; sleep 30 & wait";
// Takes no notice of SIGINT.
constexpr const char* kIgnoresInterrupt = "trap '' INT; sleep 30";

// Goes through the shell so that a test can state in one line how the child treats SIGINT.
Outcome Shell(const std::string& script, const RunOptions& options) {
  std::vector<std::string> args{"-c", script};
  return Run("sh", args, options);
}

// waitpid gives 0 while a child still runs and a process id for one that ended unreaped; only -1
// with ECHILD means none is left. It looks at the whole process, so call it when no other run is
// under way.
void ExpectNoChildren() {
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Waits until `registry` lists `count` runs.
void AwaitRuns(const ChildRegistry& registry, std::size_t count) {
  while (registry.Size() < count) std::this_thread::sleep_for(milliseconds(5));
}

// The first script ends by itself on SIGINT; the second ignores it and gets SIGKILL about 100 ms
// later. The first waits on a background sleep because a shell runs a trap at once during `wait`,
// but only after a foreground command has ended.
TEST(RunDeadline, InterruptsAtItsTimeAndKillsAfterTheGrace) {
  static const struct {
    const char* script;
    const char* output;
    ExitState state;
    bool killed;
  } cases[] = {
      {kPartialOnInterrupt, "partial\n", {Kind::kExited, 0}, false},
      {kIgnoresInterrupt, "", {Kind::kSignaled, SIGKILL}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    RunOptions options;
    // Leaves the shell time to set its trap.
    options.interrupt_at = Clock::now() + milliseconds(300);
    options.grace = milliseconds(100);
    Outcome outcome = Shell(c.script, options);
    ASSERT_TRUE(outcome.state.has_value()) << outcome.state.error().message();
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(*outcome.state, c.state);
    // Both rows report the deadline as the cause; `killed` alone tells whether the grace ran out.
    EXPECT_EQ(outcome.cut, Cut::kDeadline);
    EXPECT_EQ(outcome.killed, c.killed);
    ExpectNoChildren();
  }
}

TEST(RunDeadline, AChildThatEndsInTimeIsNotCut) {
  RunOptions options;
  options.interrupt_at = Clock::now() + std::chrono::seconds(30);
  Outcome outcome = Shell("echo done", options);
  ASSERT_TRUE(outcome.state.has_value());
  EXPECT_EQ(outcome.output, "done\n");
  EXPECT_EQ(outcome.cut, Cut::kNone);
  EXPECT_FALSE(outcome.killed);
}

// The registry tells the other thread when the child exists, so the interrupt is sent to a running
// child and not kept for the start.
TEST(RunControl, InterruptsFromAnotherThread) {
  Control control;
  RunOptions options;
  options.control = &control;
  ChildRegistry registry;
  options.registry = &registry;
  std::thread interrupter([&] {
    AwaitRuns(registry, 1);
    std::this_thread::sleep_for(milliseconds(300));  // the trap is set by then
    control.Interrupt();
  });
  Outcome outcome = Shell(kPartialOnInterrupt, options);
  interrupter.join();
  ASSERT_TRUE(outcome.state.has_value());
  EXPECT_EQ(outcome.output, "partial\n");
  EXPECT_EQ(outcome.cut, Cut::kRequested);
  // A run has left the registry by the time Run returns.
  EXPECT_EQ(registry.Size(), 0u);
}

// A request made while nothing runs is kept. The child is still started and then killed, so the
// outcome is a signal state, not a start error, and the test does not last the 30 seconds of the
// sleep.
TEST(RunControl, ARequestBeforeTheStartTakesEffectAtIt) {
  Control control;
  control.Kill();
  RunOptions options;
  options.control = &control;
  Outcome outcome = Shell("sleep 30", options);
  ASSERT_TRUE(outcome.state.has_value());
  EXPECT_EQ(*outcome.state, (ExitState{Kind::kSignaled, SIGKILL}));
  EXPECT_TRUE(outcome.killed);
  ExpectNoChildren();
}

TEST(ChildRegistry, InterruptsKillsAndWaitsForEveryRunThenRefusesNewOnes) {
  ChildRegistry registry;
  constexpr int kRuns = 4;
  // Sized in full beforehand, so each thread writes its own element without a lock and no element
  // moves.
  std::vector<Outcome> outcomes(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    // `i` is copied because the loop goes on changing it; everything else is shared by reference
    // until the joins.
    threads.emplace_back([&, i] {
      RunOptions options;
      options.registry = &registry;
      options.grace = std::chrono::hours(1);  // only KillAll may kill
      // Half of the runs stop on SIGINT, half need killing.
      outcomes[static_cast<std::size_t>(i)] =
          Shell(i % 2 == 0 ? kPartialOnInterrupt : kIgnoresInterrupt, options);
    });
  }
  // All four must be listed first, or InterruptAll would count fewer.
  AwaitRuns(registry, kRuns);
  std::this_thread::sleep_for(milliseconds(300));  // every trap is set
  EXPECT_EQ(registry.InterruptAll(), static_cast<std::size_t>(kRuns));
  // The interrupted ones end by themselves.
  while (registry.Size() > kRuns / 2) std::this_thread::sleep_for(milliseconds(5));
  // Called only when two runs are left. Any earlier, it could also catch runs about to end by
  // themselves, and both the list and their `killed` flags would differ.
  auto killed = registry.KillAll();
  EXPECT_TRUE(registry.WaitIdle(Clock::now() + std::chrono::seconds(5)));
  for (auto& thread : threads) thread.join();

  ASSERT_EQ(killed.size(), static_cast<std::size_t>(kRuns / 2));
  for (const auto& child : killed) {
    EXPECT_EQ(child.name, "sh");
    EXPECT_GT(child.pid, 0);
  }
  for (int i = 0; i < kRuns; ++i) {
    const Outcome& outcome = outcomes[static_cast<std::size_t>(i)];
    SCOPED_TRACE(i);
    ASSERT_TRUE(outcome.state.has_value());
    // The interrupt came first for every run, so the cause is the same even for the odd ones,
    // which were killed afterwards.
    EXPECT_EQ(outcome.cut, Cut::kRequested);
    EXPECT_EQ(outcome.killed, i % 2 != 0);
  }
  ExpectNoChildren();

  RunOptions options;
  options.registry = &registry;
  // Having stopped its runs, the registry accepts no more, and the error comes back in `state`.
  // The directory of sh varies between machines, so only the start and end of the message are
  // compared.
  Outcome refused = Shell("echo never", options);
  ASSERT_FALSE(refused.state.has_value());
  const std::string message = refused.state.error().message();
  EXPECT_EQ(message.rfind("fork/exec /", 0), 0u) << message;
  EXPECT_TRUE(message.ends_with("/sh: stopping")) << message;
}

TEST(RunLimits, TheChildGetsTheOpenFileLimitRecordedAtStart) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  // Keeps the raised limit clearly apart from 256; otherwise the test could not tell which of the
  // two the child got.
  if (original.rlim_max < 300) GTEST_SKIP() << "hard limit too low to raise above 256";
  rlimit start = original;
  start.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &start), 0);
  // Has to come before the limit is raised, as this call records the value that children are
  // given.
  SaveStartLimits();
  // The process raises its own limit later, as the HTTP server does.
  rlimit raised = original;
  raised.rlim_cur = original.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);

  // Without the recorded limit the child would inherit the raised one, and `ulimit -n` would print
  // that.
  Outcome outcome = Shell("ulimit -n", {});
  ::setrlimit(RLIMIT_NOFILE, &original);
  // Records again after the limit is restored, so later runs in this process do not start with
  // 256. Both steps come before the assertions, which may leave the test early.
  SaveStartLimits();
  ASSERT_TRUE(outcome.state.has_value());
  EXPECT_EQ(outcome.output, "256\n");
}

}  // namespace
}  // namespace process
