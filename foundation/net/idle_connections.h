#pragma once
// The places of a server's connections, and those that wait for their next
// request. The server's watcher closes those idle for their limit; at the
// connection bound a new client gets the place of an idle one, and a client
// of a user who holds his share of the places already is refused at once.
//
// States: a connection is idle while it waits for a request with no byte of
// it in, on its thread for a moment or parked (waiting with no thread, in
// the server's readiness set); receiving from the request's first byte
// until the whole request is in; busy while it is served. Idle and
// receiving ones are closed at their time limits; only idle ones are closed
// for a new client.
//
// Shares: at the bound, a user's share is the bound divided among the users
// who hold or wait for places (the newcomer's counted). A client of a user
// below his share gets the place of the oldest idle connection of the user
// most over his; one of a user at his share gets the place of his own
// user's oldest idle one, and is refused when there is none while other
// users hold or wait for places. Else the client waits; a place that comes
// free goes to a client of the user who holds the fewest. A closed
// connection's place counts as free at once (a few of them at a time): its
// thread ends on its own.
//
// Cost: every operation but a choice at the bound takes the same time
// however many connections there are; that one looks at each user once.
// The idle connections are kept in the order in which they went idle, once
// per user and once among those with the same limit; those of one limit
// reach it in that order, so the earliest deadline heads one of the few
// lists of limits (a server uses one or two).
//
// Time: the clock is read under the lock, after every stamp that it is
// compared with, so a connection that goes idle while the watcher looks is
// never taken for one idle past its limit.
//
// Closing: a closed connection stops receiving (Connection::stopReceiving).
// A request that is in already is still answered, and its thread then
// finds no further one and ends. A parked one has no thread: its socket
// stops receiving as well, so that the readiness set reports it, and the
// thread that takes the report finds it closed (resume) and ends it.
//
// Locking: one lock of its own, taken by the connection threads, the
// accepting threads and the watcher. It is innermost: nothing else is
// locked under it. A connection stays known here from markIdle until
// forget, and its thread deletes it only after forget.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <functional>
#include <vector>

#include "foundation/base/non_copyable.h"
#include "foundation/net/connection.h"

namespace de::quorvel::nubex {

class IdleConnections : private NonCopyable {
public:
    class Entry;

    // What takePlace decided: full when it would have to wait and was not
    // to.
    enum class Admission { admitted, refused, full, stopped };

    // Closed connections whose places count as free before their threads end.
    static constexpr size_t kFreeingPlaces = 16;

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
        // busy: serving (or not yet waiting); idle: waiting for a request
        // on its thread; parked: waiting with no thread; receiving: a
        // request is coming in; closing: closed, its thread not yet back
        // from the wait (or, parked, not yet ended by the watcher).
        enum class State { busy, idle, parked, receiving, closing };
        State mState = State::busy;
        bool mClosed = false;  // closed once: takes no further request
        bool mPlaced = false;  // holds one of the bound's places
        uint32_t mUser = 0;
        Connection* mConnection = nullptr;
        uint64_t mSince = 0;      // went idle (the extended tick count)
        bool mLimited = false;    // idle or receiving with a limit
        size_t mLimit = 0;        // then the index of its limit's list
        Links mOfUser;            // while idle
        Links mOfLimit;
    };

    IdleConnections();

    // A place for a new client of the user: at once below the bound (0:
    // none); at the bound as told above, or, when it may wait, once a place
    // comes free or stopAdmitting. An admitted client's place is then given
    // to its thread's entry (givePlace), or left (leavePlace).
    Admission takePlace(uint32_t user, size_t bound, bool mayWait);
    // The entry holds the place taken for the user until forget.
    void givePlace(Entry& entry, uint32_t user);
    void leavePlace(uint32_t user);
    // Ends every wait of takePlace, and refuses all further clients.
    void stopAdmitting();

    // The connection waits for a request from now on; it is closed once
    // idle for limitMs (-1: never for that). True when the watcher must look
    // earlier than it planned: this is the earliest deadline now. A
    // connection closed before stays closed: its wait ends at once.
    bool markIdle(Entry& entry, Connection& connection, int32_t limitMs);
    // The request's first byte is in: still closed at the time limit of
    // its wait, never for a new client. False when it was closed meanwhile.
    bool markReceiving(Entry& entry);
    // The whole request is in, and is served. False when the connection was
    // closed meanwhile: it then takes no further request.
    bool markBusy(Entry& entry);
    // The thread ends: the connection is known here no more, its place free.
    void forget(Entry& entry);
    // Whether it was closed and its thread is not back from the wait.
    bool isClosing(const Entry& entry);

    // The idle connection waits with no thread from now on; watch arms the
    // wait of the readiness set for its next byte (called under the lock,
    // so that it is never resumed or ended before it is parked). False when
    // it was closed meanwhile or watch failed: its thread ends it.
    bool park(Entry& entry, const std::function<bool()>& watch);
    // The readiness set reported a parked connection: bytes arrived, and it
    // is receiving (markReceiving) and gets a thread. False when it was
    // closed (the report came from its close, or came first): the thread
    // that took the report ends it.
    bool resume(Entry& entry);

    // Closes the connections idle (or receiving) for their limits: the
    // milliseconds until the next deadline (at least 1), or -1 when none
    // waits with a limit.
    int closeExpired();

private:
    struct List {
        Entry* head = nullptr;
        Entry* tail = nullptr;
    };
    struct LimitList {
        int32_t limitMs;
        List list;
    };
    struct UserPlaces {
        size_t places = 0;
        List idle;
    };

    // The tick count, extended to 64 bits; read under the lock. A count
    // behind the last one read (a clock of tests set back) holds it still.
    uint64_t now();
    size_t limitList(int32_t limitMs);
    // Takes an idle entry out of its user's list.
    void leaveUserList(Entry& entry);
    void unlink(Entry& entry);
    // Out of the lists of an idle or receiving one, and busy.
    void becomeBusy(Entry& entry);
    void close(Entry& entry);
    // The idle connection to close for a client of the user at the bound,
    // or null; refused tells whether the client is over his share with
    // other users beside him.
    Entry* victimFor(uint32_t user, size_t bound, bool* refused);
    size_t placesOf(uint32_t user) const;
    // Whether a client of another user who holds fewer places waits.
    bool fewerWait(uint32_t user) const;
    // Frees one of the user's places, under the lock: true when a waiting
    // client is to be woken.
    bool freePlace(uint32_t user);

    std::mutex mLock;
    std::condition_variable mPlaceFreed;  // takePlace waits on it
    uint64_t mNow = 0;
    uint32_t mLastTicks;
    std::vector<LimitList> mLimits;
    std::map<uint32_t, UserPlaces> mUsers;
    size_t mPlaces = 0;                  // entries placed and not forgotten
    size_t mFreeing = 0;                 // of them, closed ones
    size_t mWaiting = 0;                 // takePlace calls that wait
    std::map<uint32_t, size_t> mWaitingUsers;  // their users, how many each
    bool mStopped = false;
    uint64_t mWatcherDue = UINT64_MAX;  // the deadline the watcher waits for
};

}  // namespace de::quorvel::nubex
