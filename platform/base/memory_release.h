#pragma once
// Memory through and after a burst of load. glibc keeps what threads freed in
// per-thread arenas (up to eight per core), so a server whose many
// connection threads once held large requests stays large long after they
// ended; and while the burst lasts, it hands large freed blocks back to the
// system at once (an arena's top beyond a few MiB, blocks mapped on their
// own), so each next large request faults in fresh pages.
#include <cstddef>

namespace harvox::platform {

// At start, before threads: at most this many allocator arenas.
void limitAllocatorArenas(int count);

// Free memory that the allocator may keep between two looks of the
// releaser, and the time between them.
constexpr size_t kFreeMemoryKept = 8 << 20;
constexpr int kFreeMemoryLookMs = 2000;

// At start, before threads: blocks up to the largest size glibc would ever
// serve from its arenas come from them, and freed memory stays there for
// the next requests; a thread of its own (started by the first call, it
// lives as long as the process) gives it back at a look (every
// kFreeMemoryLookMs) when more than kFreeMemoryKept was freed since its
// last trim. Memory freed after a burst thus goes back within
// a few seconds, whether or not connections keep coming and going; during a
// burst, large requests reuse what the ones before freed. Where the
// allocator takes no such setting (another allocator, a 32-bit one that
// cannot serve blocks that large), it is left as it is, and nothing starts.
void holdFreedMemoryUntilReleased();

// Any thread, after a large block was freed: the releaser looks at once
// instead of at its next time, and trims by its rule (more than
// kFreeMemoryKept freed since its last trim). Nothing when it does not run.
void lookAtFreedMemoryNow();

// Returns the free memory of every arena to the system (malloc_trim).
void releaseFreeMemory();

}  // namespace harvox::platform
