#include "platform/http/io_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ECHOLARK_IO_MEMORY 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ECHOLARK_IO_MEMORY 0
#endif
#endif
#ifndef ECHOLARK_IO_MEMORY
#define ECHOLARK_IO_MEMORY 1
#endif

namespace http {
namespace {

constinit thread_local bool io_thread = false;

// The pool's page: it must be the system's, see takePage.
constexpr std::size_t kPageBytes = 4096;

}  // namespace

IoMemoryScope::IoMemoryScope() : outer_(io_thread) { io_thread = ECHOLARK_IO_MEMORY != 0; }

IoMemoryScope::~IoMemoryScope() { io_thread = outer_; }

bool IoMemoryEnabled() {
  return ECHOLARK_IO_MEMORY != 0 && static_cast<std::size_t>(::getpagesize()) == kPageBytes;
}

#if ECHOLARK_IO_MEMORY

namespace {

// Address space set aside once, without memory behind it: room for some
// 100,000 idle connections. Past it blocks come from the shared heap.
constexpr std::size_t kReserveBytes = std::size_t{256} << 20;
constexpr std::uint32_t kPages = kReserveBytes / kPageBytes;
// Made usable in steps, so that only what is used counts as committed.
constexpr std::size_t kCommitStepBytes = std::size_t{1} << 20;
// Empty pages kept mapped, so that steady traffic does not fault pages in
// and hand them back all the time.
constexpr std::size_t kCachedPages = 32;
// Pages are named by their index plus one, so that 0 names none and the
// pool starts as all zeros.
constexpr std::uint32_t kNone = 0;

// Size classes: steps of 16 bytes up to 256, of 32 up to 512, of 64 up to 1024.
constexpr std::size_t kClasses = 16 + 8 + 8;

constexpr std::size_t classOf(std::size_t bytes) {
  if (bytes <= 256) return bytes == 0 ? 0 : (bytes - 1) / 16;
  if (bytes <= 512) return 16 + (bytes - 257) / 32;
  return 24 + (bytes - 513) / 64;
}

constexpr std::size_t classBytes(std::size_t size_class) {
  if (size_class < 16) return (size_class + 1) * 16;
  if (size_class < 24) return 256 + (size_class - 15) * 32;
  return 512 + (size_class - 23) * 64;
}

static_assert(classOf(kMaxIoBlockBytes) == kClasses - 1);
static_assert(classBytes(kClasses - 1) == kMaxIoBlockBytes);
static_assert(classBytes(classOf(100)) == 112 && classBytes(classOf(300)) == 320);

struct FreeBlock {
  FreeBlock* next;
};

struct Page {
  FreeBlock* free = nullptr;
  std::uint16_t used = 0;
  std::uint16_t size_class = 0;
  // Links in its class's list of pages with free blocks, or in a list of empty pages.
  std::uint32_t prev;
  std::uint32_t next;
};

struct Pool {
  std::mutex mu;
  // Set once, under mu; read without it by every delete.
  std::atomic<char*> base{nullptr};
  bool reserve_failed = false;
  std::size_t committed = 0;        // bytes from base made usable
  std::uint32_t fresh = 0;          // pages below this have been used at some time
  std::uint32_t partial[kClasses];  // pages with free blocks, by class
  std::uint32_t cached;             // empty pages still backed by memory
  std::uint32_t cleared;            // empty pages handed back to the system
  std::size_t cached_count = 0;
  std::size_t blocks = 0;
  std::size_t pages_in_use = 0;
  Page pages[kPages];
};

// Zero-initialised and never destroyed: blocks may be freed while the
// process exits, and operator new may run before any constructor.
constinit Pool pool{};

bool inPool(const void* pointer) {
  const char* base = pool.base.load(std::memory_order_acquire);
  const char* p = static_cast<const char*>(pointer);
  return base != nullptr && p >= base && p < base + kReserveBytes;
}

Page& pageOf(std::uint32_t id) { return pool.pages[id - 1]; }

void unlink(std::uint32_t& head, std::uint32_t id) {
  Page& page = pageOf(id);
  if (page.prev != kNone) {
    pageOf(page.prev).next = page.next;
  } else {
    head = page.next;
  }
  if (page.next != kNone) pageOf(page.next).prev = page.prev;
  page.prev = page.next = kNone;
}

void push(std::uint32_t& head, std::uint32_t id) {
  Page& page = pageOf(id);
  page.prev = kNone;
  page.next = head;
  if (head != kNone) pageOf(head).prev = id;
  head = id;
}

char* pageAddress(std::uint32_t id) {
  return pool.base.load(std::memory_order_relaxed) + std::size_t{id - 1} * kPageBytes;
}

// Returns an empty page for `size_class` with its blocks on its free list,
// or kNone when the reserve is used up. Called under pool.mu.
std::uint32_t takePage(std::size_t size_class) {
  std::uint32_t id = kNone;
  if (pool.cached != kNone) {
    id = pool.cached;
    unlink(pool.cached, id);
    --pool.cached_count;
  } else if (pool.cleared != kNone) {
    id = pool.cleared;
    unlink(pool.cleared, id);
  } else {
    if (pool.base.load(std::memory_order_relaxed) == nullptr) {
      // A pool page must be a whole system page: on a kernel with larger
      // ones, handing one back would clear the live blocks of its
      // neighbours. The blocks then come from the heap.
      if (pool.reserve_failed || static_cast<std::size_t>(::getpagesize()) != kPageBytes) {
        pool.reserve_failed = true;
        return kNone;
      }
      void* reserve = ::mmap(nullptr, kReserveBytes, PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (reserve == MAP_FAILED) {
        pool.reserve_failed = true;
        return kNone;
      }
      pool.base.store(static_cast<char*>(reserve), std::memory_order_release);
    }
    if (pool.fresh == kPages) return kNone;
    if (std::size_t{pool.fresh + 1} * kPageBytes > pool.committed) {
      if (::mprotect(pool.base.load(std::memory_order_relaxed) + pool.committed, kCommitStepBytes,
                     PROT_READ | PROT_WRITE) != 0) {
        return kNone;
      }
      pool.committed += kCommitStepBytes;
    }
    id = ++pool.fresh;
  }
  Page& page = pageOf(id);
  page.size_class = static_cast<std::uint16_t>(size_class);
  page.used = 0;
  const std::size_t bytes = classBytes(size_class);
  char* start = pageAddress(id);
  FreeBlock* head = nullptr;
  for (std::size_t offset = (kPageBytes / bytes - 1) * bytes;; offset -= bytes) {
    auto* block = reinterpret_cast<FreeBlock*>(start + offset);
    block->next = head;
    head = block;
    if (offset == 0) break;
  }
  page.free = head;
  ++pool.pages_in_use;
  return id;
}

void* allocate(std::size_t bytes) {
  const std::size_t size_class = classOf(bytes);
  std::lock_guard lock(pool.mu);
  std::uint32_t id = pool.partial[size_class];
  if (id == kNone) {
    id = takePage(size_class);
    if (id == kNone) return nullptr;
    push(pool.partial[size_class], id);
  }
  Page& page = pageOf(id);
  FreeBlock* block = page.free;
  page.free = block->next;
  ++page.used;
  ++pool.blocks;
  if (page.free == nullptr) unlink(pool.partial[size_class], id);
  return block;
}

void release(void* pointer) {
  const auto offset = static_cast<std::size_t>(static_cast<char*>(pointer) -
                                               pool.base.load(std::memory_order_relaxed));
  const auto id = static_cast<std::uint32_t>(offset / kPageBytes + 1);
  std::lock_guard lock(pool.mu);
  Page& page = pageOf(id);
  const bool was_full = page.free == nullptr;
  auto* block = static_cast<FreeBlock*>(pointer);
  block->next = page.free;
  page.free = block;
  --page.used;
  --pool.blocks;
  if (page.used > 0) {
    if (was_full) push(pool.partial[page.size_class], id);
    return;
  }
  if (!was_full) unlink(pool.partial[page.size_class], id);
  page.free = nullptr;
  --pool.pages_in_use;
  if (pool.cached_count < kCachedPages) {
    push(pool.cached, id);
    ++pool.cached_count;
    return;
  }
  // The page stays reserved and usable; the system takes its memory back.
  ::madvise(pageAddress(id), kPageBytes, MADV_DONTNEED);
  push(pool.cleared, id);
}

void* heapAllocate(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  for (;;) {
    if (void* p = std::malloc(bytes)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

IoMemoryStats GetIoMemoryStats() {
  std::lock_guard lock(pool.mu);
  return {
      .blocks = pool.blocks, .pages_in_use = pool.pages_in_use, .pages_cached = pool.cached_count};
}

}  // namespace http

// The process's operator new and delete, so that blocks from the I/O
// threads can come from the pool. Everything else goes to malloc as before.
void* operator new(std::size_t bytes) {
  if (http::io_thread && bytes <= http::kMaxIoBlockBytes) {
    if (void* p = http::allocate(bytes)) return p;
  }
  return http::heapAllocate(bytes);
}

void* operator new[](std::size_t bytes) { return ::operator new(bytes); }

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(bytes);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return ::operator new(bytes, std::nothrow);
}

void operator delete(void* pointer) noexcept {
  if (http::inPool(pointer)) {
    http::release(pointer);
  } else {
    std::free(pointer);
  }
}

void operator delete[](void* pointer) noexcept { ::operator delete(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { ::operator delete(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { ::operator delete(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { ::operator delete(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  ::operator delete(pointer);
}

#else  // !ECHOLARK_IO_MEMORY

IoMemoryStats GetIoMemoryStats() { return {}; }

}  // namespace http

#endif
