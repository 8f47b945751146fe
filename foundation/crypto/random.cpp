/*
 * Hands out random bytes from the platform's secure source once init() has found it available.
 */
#include "foundation/crypto/random.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/base/secure_random.h"

namespace de::quorvel::nubex {

struct Random::State {
    std::atomic<bool> acquired{false};
};

Random::Random() : mState(new State()) {}

Random::~Random() = default;

bool Random::init()
{
    // Success is remembered and not asked for again, while a failed init() can be retried.
    if (!mState->acquired.load()) {
        mState->acquired.store(harvox::platform::secureRandomAvailable());
    }
    return mState->acquired.load();
}

bool Random::generate(void* buffer, size_t length)
{
    if (!mState->acquired.load() || length > UINT32_MAX) {
        return false;
    }
    if (length == 0) {
        return true;
    }
    // Clears the caller's old bytes first, so a failed fill does not leave them in place.
    std::memset(buffer, 0, length);
    return harvox::platform::secureRandomFill(buffer, length);
}

}  // namespace de::quorvel::nubex
