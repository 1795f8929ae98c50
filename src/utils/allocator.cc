#include "utils/allocator.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <semaphore>
#include <thread>
#include <utility>

namespace utils {
namespace {

constexpr std::chrono::seconds kTick{1};

std::atomic<std::size_t> running{0};
std::atomic<std::size_t> most_at_once{0};
thread_local HeapWork* current_work = nullptr;

// Returns the gate of building requests: one slot per core.
std::counting_semaphore<>& buildSlots() {
  // Never destroyed: requests may still end while the process exits.
  static auto* slots = new std::counting_semaphore<>(
      static_cast<std::ptrdiff_t>(std::max(1u, std::thread::hardware_concurrency())));
  return *slots;
}

// Returns the process's resident size in bytes, or 0 when it cannot be read.
std::size_t residentBytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "re");
  if (file == nullptr) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int read = std::fscanf(file, "%lu %lu", &size, &resident);
  std::fclose(file);
  if (read != 2) return 0;
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void trimLoop() {
  HeapTrimmer trimmer;
  for (;;) {
    std::this_thread::sleep_for(kTick);
    HeapTrimmer::Period period;
    period.running = running.load(std::memory_order_relaxed);
    period.most_at_once = most_at_once.exchange(period.running, std::memory_order_relaxed);
    const std::size_t before = residentBytes();
    if (before == 0) continue;
    if (!trimmer.Tick(period, before, HeapTrimmer::Clock::now())) continue;
    ::malloc_trim(0);
    trimmer.Trimmed(before, residentBytes(), HeapTrimmer::Clock::now());
  }
}

}  // namespace

void TuneAllocator() {
  // Fixing either threshold turns off glibc's own adjustment of both, which
  // follows the largest mapped block freed and would leave both to chance.
  ::mallopt(M_MMAP_THRESHOLD, 16 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Each arena keeps what it is given back, and a scrape runs on whichever
  // worker thread is free, so with an arena per thread resident memory
  // climbed by a scrape's worth for every worker that ever ran one.
  ::mallopt(M_ARENA_MAX, 1);
}

HeapWork::HeapWork() : outer_(current_work) {
  current_work = this;
  const std::size_t now = running.fetch_add(1, std::memory_order_relaxed) + 1;
  std::size_t most = most_at_once.load(std::memory_order_relaxed);
  while (most < now && !most_at_once.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
  }
}

HeapWork::~HeapWork() {
  if (building_) buildSlots().release();
  current_work = outer_;
  running.fetch_sub(1, std::memory_order_relaxed);
}

void HeapWork::EnterBuilding() {
  HeapWork* work = current_work;
  if (work == nullptr || work->building_) return;
  buildSlots().acquire();
  work->building_ = true;
}

bool HeapTrimmer::Tick(const Period& period, std::size_t resident, Clock::time_point now) {
  if (!started_) {
    // The first tick comes after start-up, before any request as a rule:
    // what start-up freed (the configuration's parse) goes back, and what
    // the process holds then is its floor.
    started_ = true;
    keep_ = resident;
    if (period.most_at_once == 0) {
      trimming_floor_ = true;
      return true;
    }
  }
  if (period.most_at_once > 1) overlapped_ = true;
  if (period.running > 0) return false;
  if (period.most_at_once > 0 && !overlapped_) {
    // Requests one at a time: the next one will need about as much again.
    keep_ = std::max(keep_, resident);
    return false;
  }
  if (resident <= budget()) {
    overlapped_ = false;
    return false;
  }
  return now >= next_try_;
}

void HeapTrimmer::Trimmed(std::size_t before, std::size_t after, Clock::time_point now) {
  overlapped_ = false;
  if (std::exchange(trimming_floor_, false)) keep_ = after;
  if (before > after && before - after >= kSlack) {
    backoff_ = std::chrono::seconds(0);
  } else {
    backoff_ = std::min(kMaxBackoff, std::max(backoff_ * 2, std::chrono::seconds(2)));
  }
  next_try_ = now + backoff_;
}

void StartHeapTrimmer() { std::thread(trimLoop).detach(); }

}  // namespace utils
