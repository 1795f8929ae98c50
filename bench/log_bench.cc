// Log entries per second through the logger and the rotating file, beside a
// floor of plain write() calls of the same lines to the same file system.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <source_location>
#include <string>

#include <benchmark/benchmark.h>

#include "logger/file_formatter.h"
#include "logger/file_rotator.h"
#include "logger/formatter.h"
#include "logger/logger.h"

namespace {

// Rotating every few MB keeps rotations inside the measured loop.
constexpr std::int64_t kMaxSize = 4 << 20;

std::string makeTempDir() {
  char name[] = "/tmp/log_bench.XXXXXX";
  return ::mkdtemp(name);
}

void BM_LoggerWithRotator(benchmark::State& state) {
  const std::string dir = makeTempDir();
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

// Returns the line the logger writes for the benchmark's entry, formatted
// once, for the floor to write as it is.
std::string floorLine() {
  logger::FileFormatter formatter;
  const std::source_location here = std::source_location::current();
  std::string line;
  formatter.Format(logger::Entry{.level = logger::Level::kInfo,
                                 .message = "scrape of 3 targets finished in 1000000 ms",
                                 .time = std::chrono::system_clock::now(),
                                 .location = &here},
                   line);
  return line;
}

void BM_PlainWriteFloor(benchmark::State& state) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/floor.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // The same line the logger writes, formatted once outside the loop.
  const std::string line = floorLine();
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
  }
  state.SetItemsProcessed(state.iterations());
  ::close(fd);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PlainWriteFloor);

// The two above, in turns of a thousand lines each, timed apart: on a
// shared machine the rate of either drifts between the seconds the two
// take one after the other by more than the gap between them, and this
// way both see the same machine. The ratio is the logger's rate over the
// floor's, by the clock on the wall.
void BM_LoggerBesideFloor(benchmark::State& state) {
  constexpr int kTurn = 1000;
  const std::string dir = makeTempDir();
  logger::Init(logger::NewFileRotator(dir + "/exporter.log", kMaxSize, std::chrono::hours(168)),
               "info");
  const int fd =
      ::open((dir + "/floor.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const std::string line = floorLine();
  std::chrono::nanoseconds logger_time{0};
  std::chrono::nanoseconds floor_time{0};
  std::int64_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kTurn; ++k) {
      logger::Infof("scrape of {} targets finished in {} ms", 3, ++i);
    }
    const auto logged = std::chrono::steady_clock::now();
    for (int k = 0; k < kTurn; ++k) {
      benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    }
    floor_time += std::chrono::steady_clock::now() - logged;
    logger_time += logged - start;
  }
  const double lines = static_cast<double>(state.iterations()) * kTurn;
  const auto seconds = [](std::chrono::nanoseconds d) {
    return std::chrono::duration<double>(d).count();
  };
  state.counters["logger_lines_per_s"] = lines / seconds(logger_time);
  state.counters["floor_lines_per_s"] = lines / seconds(floor_time);
  state.counters["logger_to_floor"] = seconds(floor_time) / seconds(logger_time);
  ::close(fd);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoggerBesideFloor);

}  // namespace
