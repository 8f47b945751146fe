#pragma once
// Unnamed counting semaphores within one process.
#include <cstdint>

namespace harvox::platform {

struct NativeSemaphore;

// A semaphore with count 0 and the maximum count 2^31 - 1; null when it
// cannot be created.
NativeSemaphore* createSemaphore();

void destroySemaphore(NativeSemaphore* semaphore);

// Raises the count by one; false when the count is at its maximum or the
// call fails. Never blocks.
bool releaseSemaphore(NativeSemaphore* semaphore);

// Takes one count, waiting while the count is 0: at most the given number of
// milliseconds (0 only tests), or without a limit when it is negative. False
// when no count was taken.
bool waitSemaphore(NativeSemaphore* semaphore, int64_t milliseconds);

}  // namespace harvox::platform
