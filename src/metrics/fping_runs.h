// Splitting a target list into concurrent fping runs and starting them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "utils/error.h"
#include "utils/thread.h"

namespace metrics {

// Returns `targets` cut, in order, into consecutive slices of at most
// `per_run` targets; the last slice may be shorter. A `per_run` of 0, or one
// at least as large as the list, gives one slice over the whole list, and an
// empty list gives one empty slice, so a scrape always starts fping at least
// once. The slices view `targets`, which must outlive them.
std::vector<std::span<const std::string>> splitTargets(std::span<const std::string> targets,
                                                       std::size_t per_run);

// Starts `run` (called with one slice, returning its outcome, a
// utils::Result) over every slice at once, each on a thread of its own (the
// last on the calling thread), and waits for all of them. Returns the
// outcomes in slice order. A slice whose thread cannot be started is not
// run: its outcome is the error "cannot start a thread for the run:
// <reason>", as a run that failed, so the scrape answers by its deadline
// with the other runs' results instead of running the slice late.
template <typename Run>
auto startRuns(const std::vector<std::span<const std::string>>& slices, const Run& run)
    -> std::vector<std::invoke_result_t<const Run&, std::span<const std::string>>> {
  std::vector<std::invoke_result_t<const Run&, std::span<const std::string>>> outcomes(
      slices.size());
  if (slices.empty()) return outcomes;

  std::vector<std::thread> threads;
  threads.reserve(slices.size() - 1);
  for (std::size_t i = 0; i + 1 < slices.size(); ++i) {
    auto thread = utils::StartThread([&, i] { outcomes[i] = run(slices[i]); });
    if (thread) {
      threads.push_back(std::move(*thread));
    } else {
      outcomes[i] = utils::Unexpected(thread.error().Wrap("cannot start a thread for the run: "));
    }
  }
  outcomes.back() = run(slices.back());
  for (auto& thread : threads) thread.join();
  return outcomes;
}

}  // namespace metrics
