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

void BM_PlainWriteFloor(benchmark::State& state) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/floor.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // The same line the logger writes, formatted once outside the loop.
  logger::FileFormatter formatter;
  const std::source_location here = std::source_location::current();
  std::string line;
  formatter.Format(logger::Entry{.level = logger::Level::kInfo,
                                 .message = "scrape of 3 targets finished in 1000000 ms",
                                 .time = std::chrono::system_clock::now(),
                                 .location = &here},
                   line);
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
  }
  state.SetItemsProcessed(state.iterations());
  ::close(fd);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PlainWriteFloor);

}  // namespace
