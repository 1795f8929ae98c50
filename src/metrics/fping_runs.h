// Splitting a target list into concurrent fping runs and starting them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace metrics {

// Returns `targets` cut, in order, into consecutive slices of at most
// `per_run` targets; the last slice may be shorter. A `per_run` of 0, or one
// at least as large as the list, gives one slice over the whole list, and an
// empty list gives one empty slice, so a scrape always starts fping at least
// once. The slices view `targets`, which must outlive them.
std::vector<std::span<const std::string>> splitTargets(std::span<const std::string> targets,
                                                       std::size_t per_run);

// Starts `run` (called with one slice, returning its outcome) over every
// slice at once, each on a thread of its own (the last on the calling
// thread), and waits for all of them. Returns the outcomes in slice order.
// A slice whose thread cannot be made runs on the calling thread after the
// others have started, so it is late, never lost.
template <typename Run>
auto startRuns(const std::vector<std::span<const std::string>>& slices, const Run& run)
    -> std::vector<std::invoke_result_t<const Run&, std::span<const std::string>>> {
  std::vector<std::invoke_result_t<const Run&, std::span<const std::string>>> outcomes(
      slices.size());
  if (slices.empty()) return outcomes;

  std::vector<std::thread> threads;
  std::vector<std::size_t> left_over;
  threads.reserve(slices.size() - 1);
  for (std::size_t i = 0; i + 1 < slices.size(); ++i) {
    try {
      threads.emplace_back([&, i] { outcomes[i] = run(slices[i]); });
    } catch (const std::system_error&) {
      // Out of threads: the run still happens, only later.
      left_over.push_back(i);
    }
  }
  outcomes.back() = run(slices.back());
  for (std::size_t i : left_over) outcomes[i] = run(slices[i]);
  for (auto& thread : threads) thread.join();
  return outcomes;
}

}  // namespace metrics
