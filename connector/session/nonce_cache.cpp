/*
 * Remembers for a limited time which session a user's nonce belongs to, in one list for the
 * process. The free functions read the clock and pass the time on to NonceCache, whose methods
 * lock the list; session 0 means none.
 */
#include "connector/session/nonce_cache.h"

#include <time.h>

using de::quorvel::nubex::MutexLock;

namespace {

NonceCache& processNonceCache()
{
    static NonceCache cache;
    return cache;
}

// False when the clock gives no time.
bool clockTime(int64_t* now)
{
    timespec value{};
    if (clock_gettime(CLOCK_BOOTTIME, &value) != 0)
        return false;
    *now = static_cast<int64_t>(value.tv_sec);
    return true;
}

int64_t ageOf(const NonceCacheEntry& entry, int64_t now)
{
    // Callers read the clock before taking the lock, so an entry may be newer than now; its age
    // then counts as 0.
    return now > entry.time ? now - entry.time : 0;
}

}  // namespace

uint32_t NonceCache::find(const std::string& nonce, uint32_t user, int64_t now, int timeoutSeconds)
{
    MutexLock hold(mLock);
    for (const NonceCacheEntry& entry : mEntries) {
        // New entries go to the front, so the newest match decides. With a timeout of 1200, age
        // 1199 still gives the session and 1200 gives 0.
        if (entry.nonce == nonce && entry.user == user)
            return ageOf(entry, now) < timeoutSeconds ? entry.session : 0;
    }
    return 0;
}

void NonceCache::insert(const std::string& nonce, uint32_t session, uint32_t user, int64_t now,
                        int timeoutSeconds)
{
    if (nonce.empty() || session == 0)
        return;
    MutexLock hold(mLock);
    mEntries.remove_if([&](const NonceCacheEntry& entry) { return ageOf(entry, now) >= timeoutSeconds; });
    mEntries.push_front(NonceCacheEntry{nonce, session, user, now});
}

uint32_t findNonceSession(const std::string& nonce, uint32_t user, int timeoutSeconds)
{
    int64_t now = 0;
    if (nonce.empty() || !clockTime(&now))
        return 0;
    return processNonceCache().find(nonce, user, now, timeoutSeconds);
}

void cacheNonceSession(const std::string& nonce, uint32_t session, uint32_t user, int timeoutSeconds)
{
    int64_t now = 0;
    if (clockTime(&now))
        processNonceCache().insert(nonce, session, user, now, timeoutSeconds);
}
