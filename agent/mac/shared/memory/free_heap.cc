#include "shared/memory/free_heap.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#elif defined(__APPLE__)
#include <malloc/malloc.h>
#endif

namespace vantorell::memory {

void ReturnFreeHeapToSystem() {
#if defined(__GLIBC__)
  // 0: keep no padding at the top of the heap; also releases whole free
  // pages inside every arena, not only at its end.
  malloc_trim(0);
#elif defined(__APPLE__)
  malloc_zone_pressure_relief(nullptr, 0);
#else
#error "no way to hand free memory back on this C library"
#endif
}

void KeepAllocatorThresholdsFixed() {
#if defined(__GLIBC__)
  // Setting either value turns off the dynamic adjustment of both.
  constexpr int kThreshold = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kThreshold);
  mallopt(M_TRIM_THRESHOLD, kThreshold);
#endif
}

}  // namespace vantorell::memory
