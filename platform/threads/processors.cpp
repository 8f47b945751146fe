/*
 * Counts the processors in the affinity mask, or else those online, or else answers 1.
 */
#include "platform/threads/processors.h"

#include <sched.h>
#include <unistd.h>

namespace harvox::platform {

size_t usableProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // This fails when the kernel's mask is larger than cpu_set_t.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) {
            return static_cast<size_t>(count);
        }
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<size_t>(online) : 1;
}

}  // namespace harvox::platform
