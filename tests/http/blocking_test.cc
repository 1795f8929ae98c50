#include "platform/http/blocking.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/task_limit.h"
#include "utils/error.h"

namespace http {
namespace {

// Runs one job through RunOnOwnThread on an io_context run by this thread
// alone, and returns what the job's completion saw, or a text saying what
// went wrong instead.
std::string runOneJob() {
  auto context = std::make_shared<asio::io_context>(1);
  auto strand = asio::make_strand(*context);
  bool ran = false;
  bool on_strand = false;
  std::optional<utils::Status> outcome;
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        outcome = co_await RunOnOwnThread([&] { ran = true; }, context, asio::use_awaitable);
        on_strand = strand.running_in_this_thread();
      },
      [](const std::exception_ptr& escaped) {
        if (escaped) std::rethrow_exception(escaped);
      });
  context->run();
  if (!outcome) return "never completed";
  if (!on_strand) return "completed off the strand";
  if (*outcome) return ran ? "ran" : "succeeded without running";
  if (ran) return "failed after running";
  return "failed: " + outcome->error().message();
}

TEST(RunOnOwnThread, RunsTheWorkAndResumesOnTheCallersStrand) { EXPECT_EQ(runOneJob(), "ran"); }

// Runs one job with room for no thread, prints what its completion saw and exits.
[[noreturn]] void runOneJobWithoutThreads() {
  if (!support::LimitOwnTasks(1)) {
    std::fprintf(stderr, "cannot set the limit\n");
    ::_exit(2);
  }
  std::fprintf(stderr, "%s\n", runOneJob().c_str());
  std::fflush(stderr);
  ::_exit(0);
}

TEST(RunOnOwnThreadDeathTest, CompletesWithTheFailureWhenNoThreadCanStart) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "the thread limit needs root: the kernel counts it per user";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runOneJobWithoutThreads(), ::testing::ExitedWithCode(0),
              "^failed: resource temporarily unavailable\n$");
}

}  // namespace
}  // namespace http
