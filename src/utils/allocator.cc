#include "utils/allocator.h"

#include <malloc.h>

namespace utils {

void KeepLargeBlocksMapped() {
  // Fixing either threshold turns off glibc's own adjustment of both.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace utils
