#pragma once
// Which user session a page's window nonce belongs to: one list for the
// process, newest entry first, under one lock. An entry counts while it is
// younger than the time-out; expired entries are dropped on every insert.
// Each caller takes its `now` before the lock, so an entry that another
// thread entered meanwhile may be stamped later than it: its age is 0.
//
// Every entry keeps the user whose connection entered it, and only counts
// for connections of that same user: window titles show to every local
// user, and a nonce that another user entered first must not route the
// page's requests to that user's worker.
#include <cstdint>
#include <list>
#include <string>

#include "foundation/base/mutex.h"

struct NonceCacheEntry {
    std::string nonce;
    uint32_t session;
    uint32_t user;  // the user of the connection that entered it
    int64_t time;  // seconds of the process's clock (cacheNonceSession)
};

class NonceCache {
public:
    // The session of the newest entry of this user with this nonce
    // (compared byte for byte) when its age is less than the time-out; 0
    // otherwise. A lookup does not refresh the entry.
    uint32_t find(const std::string& nonce, uint32_t user, int64_t now, int timeoutSeconds);
    // Drops the entries whose age is at least the time-out, then enters
    // {nonce, session, user, now} in front. Nothing for an empty nonce or
    // session 0.
    void insert(const std::string& nonce, uint32_t session, uint32_t user, int64_t now, int timeoutSeconds);

private:
    de::quorvel::nubex::Mutex mLock;
    std::list<NonceCacheEntry> mEntries;
};

// The process's cache, with the seconds of the system's boot clock: setting
// the time of day neither keeps entries past their time-out nor ends them
// early.
uint32_t findNonceSession(const std::string& nonce, uint32_t user, int timeoutSeconds);
void cacheNonceSession(const std::string& nonce, uint32_t session, uint32_t user, int timeoutSeconds);
