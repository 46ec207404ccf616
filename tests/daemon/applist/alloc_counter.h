// Counts heap allocations made by the calling thread (the test binary
// replaces the global operator new). Under AddressSanitizer the allocator
// stays the sanitizer's and counting is off.
#pragma once

#include <cstddef>

namespace vantorell::applist::testing {
bool AllocationCountingAvailable();
size_t ThreadAllocations();
}  // namespace vantorell::applist::testing
