// Hands memory the process has freed back to the system. The allocator
// keeps freed blocks for reuse, so after a burst the process stays as large
// as its peak until something asks it to give the pages back.
#pragma once

namespace vantorell::memory {

// Returns the free pages of every allocator arena to the system. Costs a
// walk over the free lists with each arena locked in turn: call it where a
// pause of a few milliseconds is harmless (a worker gone idle), never on a
// decision path.
void ReturnFreeHeapToSystem();

// For a long-running process whose bursts should not set its size: blocks
// of 128 KiB and more always come straight from the system and go back to
// it when freed, and free space at the top of a heap goes back beyond
// 128 KiB. Left alone, glibc raises both limits to the largest block the
// process has freed (up to 32 MiB), so after one large buffer is freed the
// next ones stay in the heap, where ReturnFreeHeapToSystem cannot reach the
// top of a thread's heap. Call once at start-up, before threads start.
void KeepAllocatorThresholdsFixed();

}  // namespace vantorell::memory
