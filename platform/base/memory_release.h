#pragma once
// Giving memory back to the system after a burst of load. glibc keeps what
// threads freed in per-thread arenas (up to eight per core), so a server
// whose many connection threads once held large requests stays large long
// after they ended.
namespace harvox::platform {

// At start, before threads: at most this many allocator arenas.
void limitAllocatorArenas(int count);

// Returns the free memory of every arena to the system (malloc_trim).
void releaseFreeMemory();

}  // namespace harvox::platform
