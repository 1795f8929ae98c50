// Allocator tuning for a process that builds large buffers on every request.
#pragma once

namespace utils {

// Has the allocator serve blocks up to 32 MiB from its heap, keep up to
// 64 MiB of freed memory instead of handing it back to the kernel, and use
// one heap for all threads.
//
// A scrape of many targets builds and frees buffers of megabytes. By default
// glibc maps such blocks afresh and unmaps them on free, so every scrape
// faulted the same pages in again, which cost more than encoding the answer
// and compressing it together. Kept in the heap, later scrapes reuse memory
// that is already mapped, and the process holds about its largest scrape's
// worth. Call once, before other threads start.
void KeepLargeBlocksMapped();

}  // namespace utils
