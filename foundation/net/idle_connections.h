#pragma once
// The connections of a server that wait for their next request. The
// server's watcher closes those idle for their limit, and at the connection
// bound the server closes the one idle longest for a client that waits.
//
// Cost: every operation takes the same time however many connections there
// are. The idle connections are kept in the order in which they went idle,
// once among all and once among those with the same limit; those of one
// limit reach it in that order, so the earliest deadline heads one of the
// few lists of limits (a server uses one or two).
//
// Time: the clock is read under the lock, after every stamp that it is
// compared with, so a connection that goes idle while the watcher looks is
// never taken for one idle past its limit.
//
// Closing: a closed connection stops receiving (Connection::stopReceiving).
// A request that is in already is still answered, and its thread then
// finds no further one and ends.
//
// Locking: one lock of its own, taken by the connection threads and the
// watcher. It is innermost: nothing else is locked under it. A connection
// stays known here from markIdle until forget, and its thread deletes it
// only after forget.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/base/mutex.h"
#include "foundation/base/non_copyable.h"
#include "foundation/net/connection.h"

namespace de::quorvel::nubex {

class IdleConnections : private NonCopyable {
public:
    class Entry;

private:
    struct Links {
        Entry* previous = nullptr;
        Entry* next = nullptr;
    };

public:
    // One connection thread's place: the thread keeps it, this object's
    // lock guards it.
    class Entry : private NonCopyable {
    public:
        Entry() = default;

    private:
        friend class IdleConnections;
        // busy: serving (or not yet waiting); idle: waiting for a request;
        // closing: closed, its thread not yet back from the wait.
        enum class State { busy, idle, closing };
        State mState = State::busy;
        bool mClosed = false;  // closed once: takes no further request
        Connection* mConnection = nullptr;
        uint64_t mSince = 0;      // went idle (the extended tick count)
        bool mLimited = false;    // idle with a limit
        size_t mLimit = 0;        // then the index of its limit's list
        Links mAll;
        Links mOfLimit;
    };

    IdleConnections();

    // The connection waits for a request from now on; it is closed once
    // idle for limitMs (-1: never for that). True when the watcher must look
    // earlier than it planned: this is the earliest deadline now. A
    // connection closed before stays closed: its wait ends at once.
    bool markIdle(Entry& entry, Connection& connection, int32_t limitMs);
    // The whole request is in, and is served. False when the connection was
    // closed meanwhile: it then takes no further request.
    bool markBusy(Entry& entry);
    // The thread ends: the connection is known here no more.
    void forget(Entry& entry);
    // Whether it was closed and its thread is not back from the wait.
    bool isClosing(const Entry& entry);

    // Closes the connections idle for their limits: the milliseconds until
    // the next deadline (at least 1), or -1 when none waits with a limit.
    int closeExpired();
    // Closes the connection idle longest, unless one closed is not back
    // from its wait yet (its place comes free soon).
    void closeOldest();

private:
    struct List {
        Entry* head = nullptr;
        Entry* tail = nullptr;
    };
    struct LimitList {
        int32_t limitMs;
        List list;
    };

    // The tick count, extended to 64 bits; read under the lock. A count
    // behind the last one read (a clock of tests set back) holds it still.
    uint64_t now();
    size_t limitList(int32_t limitMs);
    void unlink(Entry& entry);
    void close(Entry& entry);

    Mutex mLock;
    uint64_t mNow = 0;
    uint32_t mLastTicks;
    List mAll;
    std::vector<LimitList> mLimits;
    size_t mClosing = 0;              // entries in state closing
    uint64_t mWatcherDue = UINT64_MAX;  // the deadline the watcher waits for
};

}  // namespace de::quorvel::nubex
