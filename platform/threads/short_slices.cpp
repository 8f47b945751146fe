#include "platform/threads/short_slices.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

namespace harvox::platform {

namespace {

// The kernel's struct sched_attr as it was first defined: glibc declares
// neither it nor the calls, and the kernel's header clashes with <sched.h>.
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;  // an ordinary thread's slice, in nanoseconds
    uint64_t deadline;
    uint64_t period;
};

// Its size, which tells the kernel which fields it holds.
constexpr size_t kSchedAttrSize = 48;
static_assert(sizeof(SchedAttr) == kSchedAttrSize, "the kernel's first sched_attr");

// The shortest slice the kernel grants.
constexpr uint64_t kShortSliceNs = 100000;
// The one flag of an ordinary thread that sched_getattr reports and
// sched_setattr would clear unless given again.
constexpr uint64_t kResetOnFork = 0x01;

bool readAttr(SchedAttr& attr)
{
    return syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0;
}

bool setSlice(uint64_t slice)
{
    SchedAttr attr{};
    if (!readAttr(attr) || (attr.policy != SCHED_OTHER && attr.policy != SCHED_BATCH))
        return false;
    attr.size = sizeof attr;
    attr.flags &= kResetOnFork;
    attr.runtime = slice;
    return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

}  // namespace

ShortSlices::ShortSlices()
{
    SchedAttr attr{};
    if (!readAttr(attr) || (attr.runtime != 0 && attr.runtime <= kShortSliceNs))
        return;
    mSlice = attr.runtime;
    mAsked = setSlice(kShortSliceNs);
}

ShortSlices::ShortSlices(ShortSlices&& other) noexcept : mAsked(other.mAsked), mSlice(other.mSlice)
{
    other.mAsked = false;
}

ShortSlices::~ShortSlices()
{
    if (mAsked)
        setSlice(mSlice);
}

uint64_t currentThreadSlice()
{
    SchedAttr attr{};
    return readAttr(attr) ? attr.runtime : 0;
}

}  // namespace harvox::platform
