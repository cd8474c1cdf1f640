// Every heap allocation of this test program is counted, so that a test can bound the peak a
// load reaches. Only this program has the hook; the other test programs allocate as usual.
#include "tests/limits/allocation_counter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>

extern "C" {
// glibc's own allocator entry points. The replacements below must call these, as calling malloc
// from malloc would recurse without end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

// Adds a signed change to live and lifts peak if the new total passes it. With live 100 and peak
// 120, Grow(50) makes both 150; Grow(-50) then leaves peak at 150. A failed exchange reloads seen,
// so a higher peak from another thread is kept.
void Grow(std::int64_t bytes) {
  const std::int64_t now = live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::int64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

// Counts the usable size, not the requested one, because free can ask for that same number again.
void* Counted(void* block) {
  if (block != nullptr) Grow(static_cast<std::int64_t>(malloc_usable_size(block)));
  return block;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) { return Counted(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) { return Counted(__libc_calloc(count, size)); }
void* memalign(std::size_t alignment, std::size_t size) { return Counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* block = memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}
void free(void* block) {
  // The size has to be read before the block is released.
  if (block != nullptr) Grow(-static_cast<std::int64_t>(malloc_usable_size(block)));
  __libc_free(block);
}
void* realloc(void* block, std::size_t size) {
  const auto before = block != nullptr ? static_cast<std::int64_t>(malloc_usable_size(block)) : 0;
  void* moved = __libc_realloc(block, size);
  if (moved != nullptr) {
    Grow(static_cast<std::int64_t>(malloc_usable_size(moved)) - before);
  } else if (size == 0) {
    // glibc frees the block on a size of 0 and returns null; null for another size means failure,
    // with the old block still live.
    Grow(-before);
  }
  return moved;
}
}

namespace velumor::testing {

// Restarts peak at the current total, so earlier highs don't count.
std::int64_t PeakAllocation(const std::function<void()>& work) {
  const std::int64_t start = live.load();
  peak.store(start);
  work();
  return peak.load() - start;
}

}  // namespace velumor::testing
