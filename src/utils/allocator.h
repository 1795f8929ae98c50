// Allocator tuning and the heap trimmer for a process that builds large buffers per request.
#pragma once

#include <chrono>
#include <cstddef>

namespace utils {

// Has the allocator map only blocks of 16 MiB and more on their own, keep
// up to 64 MiB of freed memory instead of handing it back at once, and use
// one heap for all threads.
//
// A scrape of many targets builds and frees buffers of megabytes (the
// families, the body). Mapped afresh on every scrape, each of their pages
// cost a fault on first touch, some 10 us on a virtual machine: 6 ms of a
// 23 ms scrape of 10,000 targets went to faulting in its 2 MB answer. From
// the heap the next scrape reuses them as they are. Overlapping scrapes
// build one per core at a time (HeapWork::EnterBuilding), so a burst grows
// the heap by little more than the answers it holds, and what it leaves
// beyond one scrape's worth is handed back by the heap trimmer
// (StartHeapTrimmer), free pages anywhere in the heap. Call once, before
// other threads start.
void TuneAllocator();

// HeapWork marks one request that builds large buffers (a scrape) while it
// runs on the current thread, so that the heap trimmer knows when the
// process is idle and whether requests overlapped. Cheap: an atomic update
// or two on each end. It is also the gate of the building itself, see
// EnterBuilding. Make one on the stack of the thread that serves the request.
class HeapWork {
 public:
  HeapWork();
  // Ends the request, and its building if it entered it.
  ~HeapWork();
  HeapWork(const HeapWork&) = delete;
  HeapWork& operator=(const HeapWork&) = delete;

  // Marks the current thread's request as building its large buffers until
  // its HeapWork ends. While as many requests as the machine has cores are
  // building, waits for one of them to end first: requests that overlap
  // gain no time by building on more threads than there are cores, and a
  // request that has not started building holds little memory. Does
  // nothing on a thread without a HeapWork, or when its request already
  // builds.
  static void EnterBuilding();

 private:
  HeapWork* outer_;  // the thread's HeapWork before this one, usually none
  bool building_ = false;
};

// HeapTrimmer decides, once per tick, whether freed heap memory should go
// back to the kernel. It keeps what one request at a time needs, so steady
// scraping reuses pages that are already mapped, and gives back what a
// burst of overlapping requests or many connections left beyond that:
//   - the first tick, before any request, trims what start-up freed and
//     takes the resident size after it as the amount to keep; after ticks
//     with requests that never overlapped, the resident size is the amount
//     to keep (the largest seen);
//   - once no request is running, more than a quarter above that amount
//     (plus 1 MiB) is trimmed;
//   - a trim that gives back less than 1 MiB (the memory is in use, say by
//     held connections) is retried after 2, then 4 seconds, so the check
//     costs next to nothing while that lasts.
// Time is handed in. Thread safety: none; the trimmer thread owns it.
class HeapTrimmer {
 public:
  using Clock = std::chrono::steady_clock;

  // What the requests did since the previous tick.
  struct Period {
    std::size_t running = 0;       // requests running at the tick
    std::size_t most_at_once = 0;  // most requests running at one time since the previous tick
  };

  // Returns true when the heap should be trimmed now, given the process's
  // resident size in bytes.
  bool Tick(const Period& period, std::size_t resident, Clock::time_point now);

  // Records a trim that Tick asked for and the resident sizes around it.
  void Trimmed(std::size_t before, std::size_t after, Clock::time_point now);

  // Returns the resident size the trimmer keeps without trimming.
  std::size_t budget() const { return keep_ + keep_ / 4 + kSlack; }

 private:
  static constexpr std::size_t kSlack = 1 << 20;
  static constexpr std::chrono::seconds kMaxBackoff{4};

  bool started_ = false;
  bool trimming_floor_ = false;  // the trim asked for is the first tick's
  bool overlapped_ = false;      // requests overlapped since the last trim
  std::size_t keep_ = 0;
  std::chrono::seconds backoff_{0};
  Clock::time_point next_try_{};
};

// Starts a thread that, once a second, feeds the process's HeapWork counts
// and resident size to a HeapTrimmer and trims the heap when it says so.
// Call once, after TuneAllocator; the thread runs until the process
// ends.
void StartHeapTrimmer();

}  // namespace utils
