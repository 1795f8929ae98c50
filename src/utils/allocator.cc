#include "utils/allocator.h"

#include <malloc.h>

namespace utils {

void KeepLargeBlocksMapped() {
  // Fixing either threshold turns off glibc's own adjustment of both.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Each arena keeps what it is given back, and a scrape runs on whichever
  // worker thread is free, so with an arena per thread resident memory
  // climbed by a scrape's worth for every worker that ever ran one.
  ::mallopt(M_ARENA_MAX, 1);
}

}  // namespace utils
