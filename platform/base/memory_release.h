#pragma once
// Memory through and after a burst of load. glibc keeps what threads freed in
// per-thread arenas (up to eight per core), so a server whose many
// connection threads once held large requests stays large long after they
// ended; and while the burst lasts, it hands large freed blocks back to the
// system at once (an arena's top beyond a few MiB, blocks mapped on their
// own), so each next large request faults in fresh pages.
namespace harvox::platform {

// At start, before threads: at most this many allocator arenas.
void limitAllocatorArenas(int count);

// At start, before threads: blocks up to the largest size glibc would ever
// serve from its arenas come from them, and freed memory stays there for
// the next requests until releaseFreeMemory gives it back. For a process
// that calls releaseFreeMemory once its load is over. Where the allocator
// takes no such setting (another allocator, a 32-bit one that cannot serve
// blocks that large), it is left as it is.
void holdFreedMemoryUntilReleased();

// Returns the free memory of every arena to the system (malloc_trim).
void releaseFreeMemory();

}  // namespace harvox::platform
