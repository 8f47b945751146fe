#include "platform/base/memory_release.h"

#include <malloc.h>

namespace harvox::platform {

void limitAllocatorArenas(int count)
{
    mallopt(M_ARENA_MAX, count);
}

void releaseFreeMemory()
{
    malloc_trim(0);
}

}  // namespace harvox::platform
