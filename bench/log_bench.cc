// Log entries per second through the logger and its rotating file.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "logger/file_rotator.h"
#include "logger/logger.h"

namespace {

// Rotating every few MB keeps rotations inside the measured loop.
constexpr std::int64_t kMaxSize = 4 << 20;

void BM_LoggerWithRotator(benchmark::State& state) {
  char name[] = "/tmp/log_bench.XXXXXX";
  const std::string dir = ::mkdtemp(name);
  logger::Init(logger::NewFileRotator(dir + "/exporter.log", kMaxSize, std::chrono::hours(168)),
               "info");
  std::int64_t i = 0;
  for (auto _ : state) {
    logger::Infof("scrape of {} targets finished in {} ms", 3, ++i);
  }
  state.SetItemsProcessed(state.iterations());
  // Leaves the logger on a file that is about to go, so nothing else lands in it.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoggerWithRotator);

}  // namespace
