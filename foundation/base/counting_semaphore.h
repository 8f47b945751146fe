#pragma once
// Unnamed counting semaphore (count 0 at start, maximum 2^31 - 1) that
// threads use to wake each other.
#include "foundation/base/non_copyable.h"

namespace harvox::platform {
struct NativeSemaphore;
struct NamedSemaphore;
}

namespace de::quorvel::nubex {

class SecurityAttributes;

class CountingSemaphore : private NonCopyable {
public:
    // Throws Exception "CountingSemaphore: CreateSemaphore() failed".
    CountingSemaphore();
    // A semaphore shared between processes under the name (platform/
    // named_semaphore.h), opened when it exists already; its name gets the
    // mode of the attributes (null or not ready: the default, 0600).
    // Throws as the unnamed one.
    CountingSemaphore(const char* name, const SecurityAttributes* attributes);
    ~CountingSemaphore();

    // Raises the count by one; true on success. Never blocks.
    bool release();
    // Waits without a time limit for a count and takes it; returns 0.
    int wait();
    // Waits at most the given time (0 only tests, negative has no limit);
    // true when a count was taken, false on time-out or failure.
    bool waitFor(int milliseconds);

private:
    harvox::platform::NativeSemaphore* mSemaphore;     // unnamed, or
    harvox::platform::NamedSemaphore* mNamedSemaphore;  // named
};

}  // namespace de::quorvel::nubex
