#pragma once
// The places of a server's connections and their states: the one record of
// what each connection does, its time limit, and who gets a place at the
// connection bound.
//
// States (State). Every change goes through enter, which checks that it
// is in this table; the server's loop of a connection
// (ServedConnection::serveRequests) and the watcher make them. A change
// outside it is a fault of the server: the change is not made, the
// connection is closed instead (as below: a request in hand is still
// answered), and the fault is logged, once for each connection.
//   accepted   taken off the listener, on its thread before its first wait;
//   idle       waiting for a request with no byte of it in, on its thread;
//   parked     idle with no thread (in the server's readiness set);
//   receiving  from the request's first byte until the whole request is in;
//   busy       the request is handled;
//   writing    its answer is written (bounded by the writer's send time-out);
//   closing    closed and not (or no longer) served, its thread not yet
//              back (or, parked, not yet ended).
//
//   from       to          when
//   accepted   idle        its first wait (limit: the first request's)
//   idle       parked      nothing buffered
//   idle       receiving   a request's first byte
//   parked     receiving   bytes (or its client's close) reported: the
//                          request's limit counts from then
//   receiving  receiving   its request's first byte marked once more
//   receiving  busy        the whole request is in
//   receiving  writing     refused before it was all in (answered, then ends)
//   busy       writing     its answer goes out
//   writing    idle        answered, the next wait (limit: keep-alive)
//   idle, parked,
//   receiving  closing     closed (at its limit, or for another's client)
//   closing    busy        a request that was in when it was closed is
//                          still served (closed: it takes no further one)
//   accepted, busy,
//   writing    closing     closed while in one of these it stays there
//                          (a request in hand is answered), and is closing
//                          at its next wait
// A closing connection's other reports leave it closing. Any state ends
// (forget) when its thread ends.
//
// Time limits: an idle (or parked) connection is closed once it has waited
// for its limit (the wait's: before the first request, or between
// requests); a receiving one once the request's time-out has passed since
// its first byte with no byte read since the last look (a request that
// keeps coming in is not cut; progress is Connection::receivedOctets).
// Neither is closed while bytes of it wait unread (Connection::
// hasUnreadInput): then the server is late, not the client. A receiving
// connection closed (so, or for another's client) is cut: its receive
// gives kIoStopped, and its thread tells its client before the close. A
// busy or writing one is bounded by its request and its writer.
//
// Admission (takePlace): every place counts toward its user, whatever its
// state, from takePlace until forget. Below the bound a client is
// admitted; at it the server's policy decides (AdmissionPolicy), seeing
// each user's places and whether he has idle (or parked), receiving or
// busy (accepted, busy or writing) connections; with none, the client is
// refused. A connection closed for another's client ends once its request
// (if one is in) is answered; its place counts until its thread ends. No
// client ever waits for a place.
//
// Cost: every operation but a choice at the bound takes the same time
// however many connections there are; that one shows the policy each user
// once.
// The connections with a time limit are kept in the order of their stamps,
// once among those with the same limit, so the earliest deadline heads one
// of the few lists of limits (a server uses two or three).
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
// locked under it. A connection stays known here from givePlace (or its
// first wait) until forget, and its thread deletes it only after forget.
// A request of a kept-alive connection takes it three times (resume,
// markBusy, park), for a short while each; its answer going out
// (markWriting, from busy) takes it not at all.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/base/non_copyable.h"
#include "foundation/net/admission_policy.h"
#include "foundation/net/connection.h"
#include "platform/threads/adaptive_mutex.h"

namespace de::quorvel::nubex {

class ConnectionTable : private NonCopyable {
public:
    class Entry;

    // A connection's state, as the table at the top tells.
    enum class State { accepted, idle, parked, receiving, busy, writing, closing };
    enum class Admission { admitted, refused, stopped };

private:
    struct Links {
        Entry* previous = nullptr;
        Entry* next = nullptr;
    };
    struct UserPlaces;

public:
    // One connection's place: its thread (or the pool, while it is parked)
    // keeps it, this object's lock guards it.
    class Entry : private NonCopyable {
    public:
        Entry() = default;

    private:
        friend class ConnectionTable;
        // Changed under the lock, but from busy to writing by its thread
        // alone, with no lock (markWriting): nobody else changes a busy
        // entry's state, and every look treats busy and writing alike.
        std::atomic<State> mState{State::accepted};
        bool mClosed = false;  // closed once: takes no further request
        // A request of it was in whole: its next wait is a keep-alive. Set
        // under the lock by its thread (markBusy), read by its thread.
        bool mAnswered = false;
        bool mFaulted = false;  // a change outside the table was logged for it
        bool mPlaced = false;  // holds one of the bound's places
        bool mListed = false;  // in its user's list of its state
        uint32_t mUser = 0;
        UserPlaces* mPlaces = nullptr;  // its user's record, while it holds a place
        Connection* mConnection = nullptr;
        uint64_t mSince = 0;     // stamped (the extended tick count)
        uint64_t mReceived = 0;  // octets received when stamped
        bool mLimited = false;   // in the list of its limit
        size_t mLimit = 0;       // then the index of that list
        Links mOfUser;           // in its user's list of its state
        Links mOfLimit;
    };

    // Where the line of a change outside the table goes (none: nowhere).
    using Log = std::function<void(const char* text)>;

    ConnectionTable();
    // Before any connection is placed.
    void setLog(Log log);

    // A place for a new client of the user (bound 0: none), as told above,
    // decided at the bound by the policy (none: refused there); never
    // waits. An admitted client's place is then given to its entry
    // (givePlace), which holds it until forget.
    Admission takePlace(uint32_t user, size_t bound, const AdmissionPolicy* policy);
    // The entry holds the place taken for the user until forget; its
    // connection may be closed for another's client from now on.
    void givePlace(Entry& entry, uint32_t user, Connection& connection);
    // Refuses all further clients.
    void stopAdmitting();

    // The connection waits for a request from now on; it is closed once
    // idle for limitMs (-1: never for that). True when the watcher must look
    // earlier than it planned: this is the earliest deadline now. A
    // connection closed before stays closed: its wait ends at once.
    bool markIdle(Entry& entry, Connection& connection, int32_t limitMs);
    // The request's first byte is in: from now on it is cut once limitMs
    // pass with no byte read (-1: never), its receiving stopped.
    // wakeWatcher as markIdle's result. False when it was closed meanwhile
    // (what is in already is still read).
    bool markReceiving(Entry& entry, int32_t limitMs, bool* wakeWatcher);
    // The whole request is in, and is served. False when the connection was
    // closed meanwhile: it then takes no further request.
    bool markBusy(Entry& entry);
    // Whether a request of the connection was in whole (markBusy): its next
    // wait is a keep-alive. Asked by its thread, without the lock.
    static bool hasAnswered(const Entry& entry) { return entry.mAnswered; }
    // Whether it is receiving a request, marked so already (resumed by its
    // bytes: resume). Asked by its thread, without the lock: only a close
    // changes it meanwhile.
    static bool isReceiving(const Entry& entry)
    {
        return entry.mState.load(std::memory_order_relaxed) == State::receiving;
    }
    // Its answer goes out (after the whole request, or refusing it before).
    void markWriting(Entry& entry);
    // The thread ends: the connection is known here no more, its place free.
    void forget(Entry& entry);
    // Whether it was closed and is not (or no longer) served.
    bool isClosing(const Entry& entry);
    State stateOf(const Entry& entry);
    // Whether the table at the top allows the change (closed: of a
    // connection closed already).
    static bool allowed(State from, State to, bool closed);
    static const char* nameOf(State state);

    // The connection waits for a request as markIdle tells, with no thread
    // (idle, then parked, in one step: a request takes the lock once less);
    // watch arms the wait of the readiness set for its next byte (called
    // once it is parked, outside the lock: from then on it may be resumed or
    // ended on another thread). False when it was closed before or watch
    // failed (then it is closed): its thread ends it. A template, so that a
    // connection parked after every answer allocates nothing for its watch.
    template <typename Watch>
    bool park(Entry& entry, Connection& connection, int32_t limitMs, bool* wakeWatcher, Watch&& watch)
    {
        if (!enterParked(entry, connection, limitMs, wakeWatcher)) {
            return false;
        }
        // Armed outside the lock (a system call that the other threads would
        // wait for): once it is, another thread may resume or end the entry,
        // which is not touched here after.
        if (watch()) {
            return true;
        }
        closeUnarmed(entry);
        return false;
    }
    // The readiness set reported a parked connection: bytes arrived, and it
    // is receiving, stamped now for limitMs as markReceiving does (its
    // request's first byte is in), and gets a thread; *wakeWatcher as
    // there. False when it was closed (the report came from its close, or
    // came first): the thread that took the report ends it.
    bool resume(Entry& entry, int32_t limitMs, bool* wakeWatcher);

    // Closes the connections past their limits: the milliseconds until the
    // next look (at least 1), or -1 when none waits with a limit. The next
    // look is at the next deadline, or within the shortest limit in use if
    // that comes first: a stamp before then wakes the watcher only with a
    // limit never used before.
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
    // A user's places, and his open connections in each state that can be
    // closed for another's client (parked ones among the idle).
    struct UserPlaces {
        size_t places = 0;
        size_t closing = 0;  // of his entries, those closing
        List idle;
        List receiving;
        List busy;
    };

    // The tick count, extended to 64 bits; read under the lock. A count
    // behind the last one read (a clock of tests set back) holds it still.
    uint64_t now();
    size_t limitList(int32_t limitMs);
    // The lock, and once it is released, the line of a change outside the
    // table made under it, logged.
    class Hold;
    // The state change, the one place where states change: when the table
    // allows it, moves the entry to its user's list of the new state; else
    // closes the connection and keeps the line for the log (refuse), and is
    // false.
    bool enter(Entry& entry, State state);
    void refuse(Entry& entry, State state);
    // The user's list for the entry's state, or null (closed ones).
    List* userList(Entry& entry);
    // The record of the entry's user.
    UserPlaces& placesOf(Entry& entry);
    void freePlace(uint32_t user);
    // Forgets the user's record once he holds nothing.
    void dropIfEmpty(uint32_t user);
    // Stamps the entry now and puts it at the end of its limit's list
    // (limitMs -1: in none).
    void stamp(Entry& entry, int32_t limitMs);
    void leaveLimit(Entry& entry);
    // Whether its deadline is the earliest now (the watcher must look).
    bool earliest(const Entry& entry);
    void close(Entry& entry);
    // markIdle's change, under the lock.
    bool enterIdle(Entry& entry, Connection& connection, int32_t limitMs);
    // park's halves under the lock: the entry turns idle (as markIdle), then
    // parked (false when closed); one never armed, still its thread's, is
    // closed.
    bool enterParked(Entry& entry, Connection& connection, int32_t limitMs, bool* wakeWatcher);
    void closeUnarmed(Entry& entry);
    class PlacesView;
    // Carries out the policy's decision at the bound: true when the client
    // is admitted (a connection closed for him, if so decided).
    bool follow(const AdmissionDecision& decision);
    // The user's oldest open connection of the kinds (AdmissionDecision),
    // idle ones first, then receiving, then busy; null when none.
    static Entry* oldestOf(UserPlaces& places, unsigned kinds);

    harvox::platform::AdaptiveMutex mLock;
    Log mLog;
    std::string mFault;  // the line of a change outside the table, not yet logged
    uint64_t mNow = 0;
    uint32_t mLastTicks;
    std::vector<LimitList> mLimits;
    std::map<uint32_t, UserPlaces> mUsers;
    size_t mPlaces = 0;  // places taken and not freed
    bool mStopped = false;
    uint64_t mWatcherDue = UINT64_MAX;  // the deadline the watcher waits for
};

}  // namespace de::quorvel::nubex
