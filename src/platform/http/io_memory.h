// Memory of the I/O threads: small blocks kept apart from the shared heap, so they can go back.
#pragma once

#include <cstddef>

namespace http {

// IoMemoryScope marks the current thread, for the scope's life, as one that
// serves connections: every block of up to kMaxIoBlockBytes that operator
// new hands out on it comes from a pool of pages of its own instead of the
// shared heap. Freeing such a block works on any thread; a page whose
// blocks are all free goes back to the system (a few are kept for reuse).
//
// Connections hold their state in many small blocks (coroutine frames,
// pending operations, executors, Asio's record of each descriptor) that
// the heap would scatter between the long-lived blocks of everything else,
// so that after thousands of connections closed hardly a page of theirs
// could be returned. Kept apart, they leave whole pages free.
//
// Scopes nest. Under AddressSanitizer the pool is off (its checks need the
// heap's blocks) and the scope does nothing.
class IoMemoryScope {
 public:
  IoMemoryScope();
  ~IoMemoryScope();
  IoMemoryScope(const IoMemoryScope&) = delete;
  IoMemoryScope& operator=(const IoMemoryScope&) = delete;

 private:
  bool outer_;
};

// Blocks larger than this come from the shared heap on every thread.
inline constexpr std::size_t kMaxIoBlockBytes = 1024;

struct IoMemoryStats {
  std::size_t blocks = 0;        // blocks handed out and not yet freed
  std::size_t pages_in_use = 0;  // pages holding at least one such block
  std::size_t pages_cached = 0;  // empty pages kept mapped for reuse
};

// Returns the pool's counts at this moment.
IoMemoryStats GetIoMemoryStats();

// Reports whether the pool is in use: built in (not under AddressSanitizer)
// and on a kernel with 4 KiB pages.
bool IoMemoryEnabled();

}  // namespace http
