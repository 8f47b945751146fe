#pragma once
// While a ShortSlices lives, the calling thread asks the scheduler for the
// shortest time slices it grants (sched_setattr's runtime of an ordinary
// thread, Linux 6.12 and later; older kernels ignore it). A thread that is
// woken then runs soon instead of after the slice of the task that runs on
// its processor: for a thread that others wait behind while it waits to be
// woken. Its share of the processor stays what it was. Best effort: where
// the kernel refuses, nothing changes.
#include <cstdint>

namespace harvox::platform {

class ShortSlices {
public:
    ShortSlices();
    // Gives the thread its own slices back: on the thread that asked.
    ~ShortSlices();
    // The one moved from gives nothing back.
    ShortSlices(ShortSlices&& other) noexcept;
    ShortSlices& operator=(ShortSlices&&) = delete;
    ShortSlices(const ShortSlices&) = delete;
    ShortSlices& operator=(const ShortSlices&) = delete;

private:
    bool mAsked = false;
    uint64_t mSlice = 0;  // the thread's own, as the kernel reported it
};

// The calling thread's slice in nanoseconds as the kernel reports it: the
// system's unless the thread asked for another; 0 where the kernel keeps
// none.
uint64_t currentThreadSlice();

}  // namespace harvox::platform
