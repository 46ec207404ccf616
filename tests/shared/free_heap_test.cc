// The allocator settings of the daemon: with them, a large block allocated
// after a larger one was freed still comes straight from the system, and
// goes back to it when freed, instead of staying in the heap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "shared/memory/free_heap.h"

namespace {

// Keeps the compiler from eliding an allocation it could prove unused.
void* volatile g_escape = nullptr;

TEST(FreeHeap, LargeBlocksStayOutOfTheHeapAfterALargerOneIsFreed) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "glibc's own allocator only";
#else
  vantorell::memory::KeepAllocatorThresholdsFixed();
  constexpr size_t kLarger = 8u << 20;
  void* larger = std::malloc(kLarger);
  ASSERT_NE(larger, nullptr);
  std::memset(larger, 1, kLarger);
  g_escape = larger;
  std::free(larger);

  const size_t mapped = mallinfo2().hblks;
  void* block = std::malloc(1u << 20);
  ASSERT_NE(block, nullptr);
  g_escape = block;
  EXPECT_EQ(mallinfo2().hblks, mapped + 1) << "the block came from the heap";
  std::free(block);
  EXPECT_EQ(mallinfo2().hblks, mapped);
  vantorell::memory::ReturnFreeHeapToSystem();
#endif
}

}  // namespace
