/*
 * Replaces the global operator new and delete to count allocations, so that a benchmark can
 * subtract two readings.
 */
#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> allocations{0};
}

namespace tobrelio::bench {
std::uint64_t Allocations() { return allocations.load(std::memory_order_relaxed); }
}  // namespace tobrelio::bench

void *operator new(std::size_t bytes) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory, so one byte is requested.
  if (void *block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
  throw std::bad_alloc();
}

void operator delete(void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }
