#include "alloc_counter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_TEST_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_TEST_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef ORVANE_TEST_COUNT_ALLOCATIONS
#define ORVANE_TEST_COUNT_ALLOCATIONS 1
#endif

namespace {
thread_local size_t g_allocations = 0;
}

namespace vantorell::applist::testing {
bool AllocationCountingAvailable() { return ORVANE_TEST_COUNT_ALLOCATIONS != 0; }
size_t ThreadAllocations() { return g_allocations; }
}  // namespace vantorell::applist::testing

#if ORVANE_TEST_COUNT_ALLOCATIONS
void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
