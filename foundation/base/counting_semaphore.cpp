#include "foundation/base/counting_semaphore.h"

#include "foundation/base/exception.h"
#include "platform/semaphore.h"

namespace de::quorvel::nubex {

namespace platform = harvox::platform;

CountingSemaphore::CountingSemaphore() : mSemaphore(platform::createSemaphore())
{
    if (!mSemaphore)
        throw Exception("CountingSemaphore: CreateSemaphore() failed");
}

CountingSemaphore::~CountingSemaphore()
{
    platform::destroySemaphore(mSemaphore);
}

bool CountingSemaphore::release()
{
    return platform::releaseSemaphore(mSemaphore);
}

int CountingSemaphore::wait()
{
    // A wait that fails takes no count, and says so.
    return platform::waitSemaphore(mSemaphore, -1) ? 0 : -1;
}

bool CountingSemaphore::waitFor(int milliseconds)
{
    return platform::waitSemaphore(mSemaphore, milliseconds);
}

}  // namespace de::quorvel::nubex
