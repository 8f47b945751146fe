#include "platform/base/memory_release.h"

#include <malloc.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace harvox::platform {

namespace {

// The ceiling of glibc's own adaptive threshold for blocks mapped on their
// own (DEFAULT_MMAP_THRESHOLD_MAX): 32 MiB on 64-bit, 16 MiB on 32-bit.
constexpr int kLargestArenaBlock = static_cast<int>(4 * 1024 * 1024 * sizeof(long));

// The free memory that the arenas hold: their free chunks (fast bins
// included) and tops.
size_t freeMemoryHeld()
{
    return mallinfo2().fordblks;
}

// What wakes the releaser before its time.
struct Wake {
    std::mutex lock;
    std::condition_variable changed;
    bool now = false;
};

Wake& wake()
{
    static Wake* const shared = new Wake();  // outlives every thread that calls
    return *shared;
}

void releaseWhatIsHeld()
{
    // A trim gives back the pages of free chunks but leaves them counted
    // free: the next trim comes once more than kFreeMemoryKept was freed
    // since, not every look for good.
    size_t heldAfterTrim = 0;
    Wake& early = wake();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(early.lock);
            early.changed.wait_for(lock, std::chrono::milliseconds(kFreeMemoryLookMs), [&] { return early.now; });
            early.now = false;
        }
        const size_t held = freeMemoryHeld();
        if (held < heldAfterTrim) {
            heldAfterTrim = held;
        } else if (held - heldAfterTrim > kFreeMemoryKept) {
            releaseFreeMemory();
            heldAfterTrim = freeMemoryHeld();
        }
    }
}

}  // namespace

void limitAllocatorArenas(int count)
{
    mallopt(M_ARENA_MAX, count);
}

void holdFreedMemoryUntilReleased()
{
    // Either setting turns glibc's adaptive thresholds off: the trim one is
    // only set once the mapping one holds, or every block above 128 KiB
    // would be mapped and unmapped on its own.
    if (mallopt(M_MMAP_THRESHOLD, kLargestArenaBlock) == 1 && mallopt(M_TRIM_THRESHOLD, INT_MAX) == 1) {
        static std::once_flag started;
        std::call_once(started, [] { std::thread(releaseWhatIsHeld).detach(); });
    }
}

void lookAtFreedMemoryNow()
{
    Wake& early = wake();
    {
        std::lock_guard<std::mutex> lock(early.lock);
        early.now = true;
    }
    early.changed.notify_one();
}

void releaseFreeMemory()
{
    malloc_trim(0);
}

}  // namespace harvox::platform
