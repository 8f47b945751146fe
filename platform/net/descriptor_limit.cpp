/*
 * Lifts the process's soft descriptor limit to its hard limit, which needs no privilege, and
 * reports the old soft limit if the change is refused.
 */
#include "platform/net/descriptor_limit.h"

#include <sys/resource.h>

namespace harvox::platform {

size_t raiseDescriptorLimit()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<size_t>(limit.rlim_cur);
}

}  // namespace harvox::platform
