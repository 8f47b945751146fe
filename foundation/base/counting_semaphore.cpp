/*
 * Puts an in-process semaphore and a named one shared between processes behind one interface. The
 * constructor sets exactly one of the two pointers, and each later call picks its platform
 * function by whether mNamedSemaphore is set.
 */
#include "foundation/base/counting_semaphore.h"

#include "foundation/base/exception.h"
#include "foundation/base/security_attributes.h"
#include "platform/sessions/named_semaphore.h"
#include "platform/threads/semaphore.h"

namespace de::quorvel::nubex {

namespace platform = harvox::platform;

namespace {

constexpr uint32_t kMaximumCount = 0x7FFFFFFF;

}  // namespace

CountingSemaphore::CountingSemaphore() : mSemaphore(platform::createSemaphore()), mNamedSemaphore(nullptr)
{
    if (!mSemaphore)
        throw Exception("CountingSemaphore: CreateSemaphore() failed");
}

CountingSemaphore::CountingSemaphore(const char* name, const SecurityAttributes* attributes)
    : mSemaphore(nullptr), mNamedSemaphore(nullptr)
{
    unsigned long error = 0;
    mNamedSemaphore =
        platform::createNamedSemaphore(name, kMaximumCount, SecurityAttributes::fileMode(attributes), &error);
    // A constructor that throws gets no destructor call, which is fine here as nothing is held
    // yet.
    if (!mNamedSemaphore)
        throw Exception("CountingSemaphore: CreateSemaphore() failed");
}

CountingSemaphore::~CountingSemaphore()
{
    // A named semaphore is closed and an unnamed one destroyed; the two kinds must not be mixed
    // up.
    if (mNamedSemaphore)
        platform::closeNamedSemaphore(mNamedSemaphore);
    else
        platform::destroySemaphore(mSemaphore);
}

bool CountingSemaphore::release()
{
    unsigned long error = 0;
    return mNamedSemaphore ? platform::releaseNamedSemaphore(mNamedSemaphore, &error)
                           : platform::releaseSemaphore(mSemaphore);
}

int CountingSemaphore::wait()
{
    // A wait that fails takes no count, and says so.
    return waitFor(-1) ? 0 : -1;
}

bool CountingSemaphore::waitFor(int milliseconds)
{
    // The named wait reports success as 0 and the unnamed one as true, so only the first is
    // compared.
    return mNamedSemaphore ? platform::waitNamedSemaphore(mNamedSemaphore, milliseconds) == 0
                           : platform::waitSemaphore(mSemaphore, milliseconds);
}

}  // namespace de::quorvel::nubex
