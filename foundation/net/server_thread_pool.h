#pragma once
// The threads that serve a server's connections, the undertaker that reaps
// ended connections and watches waiting ones, and the server's stop. Shared
// by the TCP and the pipe servers.
//
// A connection (ServedConnection) is either served whole by a thread started
// for it (adopt: the pipe servers), or by the pool's serving set (the TCP
// servers, runAcceptLoop): a few threads accept clients and admit them only,
// and a fixed set of serving threads, a few per processor, serve every
// request (accept_loop.cpp). A connection that waits for its next request
// with nothing to read costs no thread: it is parked in a readiness set
// (ServedConnection::serveRequests). Each thread of the set owns one
// (ServingSlot), waits in it and serves what it reports, and the parked
// connections are spread over them. A connection is watched in its set for
// good from its first park, never armed again: it is parked or run by
// exactly one thread, the claim table (ClaimTable) deciding who takes a
// report (a thread that serves it is only told, and serves on instead of
// parking), and the connection table's lock between its resumption and its
// close. The undertaker takes up the reports of a set whose thread has been
// away from it for a whole look (held by a slow request, or in blocking
// work), so that they join the ready connections. A request that waits for
// a turn (the session lock) costs no thread either: its connection is
// suspended, and joins the ready ones once its turn has come (resume). A
// serving thread in work that blocks by its nature leaves the set
// meanwhile (BlockingWork), and its readiness set passes to the thread
// started in its place.
//
// Locks: the pool lock guards the thread lists and the undertaker; a
// thread's lock its connection pointer (ServedConnection); the connection
// table (ConnectionTable) has its own, innermost lock; the loop lock the
// accept loop's state and the work of the serving threads, with only a
// slot's batch lock under it; a slot's batch lock the reports its thread
// took at once and has not served yet, with nothing under it; the launch
// lock the count of pool threads being started, with nothing under it (no
// thread is started under a lock). Order: the pool
// lock before a thread lock; the table's lock under neither and with
// nothing under it. A connection thread takes only its own lock and the
// table's lock, one at a time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/base/mutex.h"
#include "foundation/base/non_copyable.h"
#include "foundation/net/admission_policy.h"
#include "foundation/net/blocking_work.h"
#include "foundation/net/claim_table.h"
#include "foundation/net/fair_queue.h"
#include "foundation/net/connection_table.h"
#include "foundation/net/pool_turns.h"
#include "foundation/net/served_connection.h"
#include "platform/threads/adaptive_mutex.h"
#include "platform/threads/readiness_set.h"

namespace de::quorvel::nubex {

class PoolThread;
class ServerThreadUndertaker;

// What a pool thread does: accept clients for as long as the loop runs, or
// serve as a thread of the serving set.
enum class PoolTurn { accept, serve };

class ServerThreadPool : public BlockingObserver, private NonCopyable {
public:
    // Threads of runAcceptLoop that accept clients, each waiting in accept
    // again as soon as it has admitted one: enough that new clients are
    // taken up at the rate they come also on a loaded machine, where each
    // thread gets its turn on a core late.
    static constexpr size_t kAccepting = 4;
    // The serving set: this many threads per processor the process may
    // run on, within its bounds, each with its own readiness set. Requests
    // wait for none of them (they wait as data), and a thread whose set
    // keeps several connections serves them in a row without sleeping in
    // between: one per processor keeps every processor busy, and no more
    // are runnable than can run.
    static constexpr size_t kServingPerProcessor = 1;
    static constexpr size_t kServingLeast = 4;
    static constexpr size_t kServingMost = 64;
    // The threads of the serving set in this process.
    static size_t servingSetSize();
    // A thread's share of one connection: it serves the connection's
    // requests in a row, as they come, up to this many or for this long
    // (whichever is first); then the connection, its next request in hand,
    // goes behind the other ready connections. So a thread that has an
    // endless supply of one connection's pipelined requests takes other
    // ready work after a share, and a serving thread's turn in its
    // readiness set (at most kReportsPerTurn connections) lasts that many
    // shares at most.
    static constexpr uint32_t kRequestsInARow = 16;
    static constexpr std::chrono::microseconds kServingSlice{2000};
    // The name each pool thread carries (/proc/<pid>/task/<tid>/comm), so
    // that a person or a test tells them from the threads of the pads.
    static constexpr const char* kThreadName = "harvox-pool";

    ServerThreadPool();
    // Stops as stop does, without an accept loop to end.
    ~ServerThreadPool();

    // Before the first connection: where the line of a connection's state
    // change outside its table goes (ConnectionTable), and that of the
    // pool's turns out of theirs (PoolTurns).
    void setLog(const ConnectionTable::Log& log)
    {
        mTable.setLog(log);
        mLog = log;
    }
    // Starts the undertaker: 0; 6 when stopping already; 2 when it cannot start.
    int startUndertaker();
    // Takes the thread over and starts it with the default stack size. When
    // the pool is stopping, the thread is deleted with its connection. False
    // when it could not start (the thread is deleted as well).
    bool adopt(ServedConnection* thread);
    // The thread that createThread(connection) makes, which owns the
    // connection from then on; null when it makes none (the connection is
    // deleted). An exception from createThread deletes the connection and
    // passes on.
    template <typename ConnectionType, typename CreateThread>
    static ServedConnection* makeThreadFor(ConnectionType* connection, CreateThread&& createThread)
    {
        ServedConnection* thread = nullptr;
        try {
            thread = createThread(connection);
        } catch (...) {
            delete connection;
            throw;
        }
        if (thread == nullptr) {
            delete connection;
        }
        return thread;
    }
    // makeThreadFor, then adopts the thread. False when it makes none or the
    // thread cannot start.
    template <typename ConnectionType, typename CreateThread>
    bool startThreadFor(ConnectionType* connection, CreateThread&& createThread)
    {
        ServedConnection* thread = makeThreadFor(connection, createThread);
        return thread != nullptr && adopt(thread);
    }

    // What the accept loop calls to wait for the next client: 0 with its
    // connection, or any other code with none, which ends the loop.
    using AcceptOne = std::function<int(Connection*& connection)>;
    // The thread for a client's connection, which it owns from then on
    // (makeThreadFor); null when none is made (the connection deleted).
    using MakeThread = std::function<ServedConnection*(Connection* connection)>;
    // Runs the accept loop on threads of the pool until it ends: a few call
    // acceptOne at once, and the one that gets a client makes its thread
    // and runs it itself while the others wait for the next client. A new
    // client waits neither for a thread to be made nor for one to wake.
    // Connections that wait for a request are parked meanwhile, and served
    // again by a pool thread. maxServing bounds the places (0: no bound): a
    // client beyond it is admitted or refused at once as the policy decides
    // for his user (ServedConnection::user; none: refused), and a connection
    // closed for him if so decided (ConnectionTable::takePlace); no client
    // waits for a place. The policy, if any, outlives the loop.
    // Returns the code that ended the loop: acceptOne's, 6 when the pool
    // stops, 2 when no thread could be started. An exception from acceptOne
    // or makeThread ends the loop and passes on here. A client accepted
    // after the end is not served (acceptOne must return once stopAccepting
    // was called). The undertaker must run already.
    int runAcceptLoop(const AcceptOne& acceptOne, const MakeThread& makeThread, size_t maxServing,
                      const AdmissionPolicy* policy);
    // Ends the undertaker, calls stopAccepting, ends the accept loop, asks
    // every thread that still serves to stop, joins and deletes every thread
    // and the undertaker. Idempotent; may come from any thread but the
    // pool's own.
    void stop(const std::function<void()>& stopAccepting);
    // How long a pool thread beyond the first waits in the readiness set
    // for nothing before it looks for other work, in every pool; zero: the
    // default. For tests, which shorten it.
    static void setPollWaitForTesting(std::chrono::milliseconds wait);
    // How long a thread beyond the serving set (one back from blocking
    // work, or started for ready connections nobody took) waits for work
    // before it ends, in every pool; zero: the default. For tests, which
    // lengthen it.
    static void setSpareWaitBeyondForTesting(std::chrono::milliseconds wait);
    // Called, in every pool, on the pool thread that takes a connection
    // whose turn came, before it goes on with it; empty: nothing. For
    // tests, which hold the thread there; set while no pool serves.
    static void setTurnGateForTesting(std::function<void()> gate);
    // How often a thread woke the undertaker, in every pool, ever. For
    // tests, which count what the serving path costs.
    static uint64_t undertakerWakesForTesting();

private:
    friend class PoolThread;
    friend class ServedConnection;
    friend class ServerThreadUndertaker;

    // A readiness set of the serving set, and what its thread does with
    // it. The parked connections are spread over the slots; a thread of the
    // set owns one at most, and waits in it for the bytes of its
    // connections.
    struct ServingSlot {
        harvox::platform::ReadinessSet watch;
        // Under the loop lock.
        bool owned = false;       // a thread of the set owns it
        bool waiting = false;     // its thread waits in it now
        uint64_t turns = 0;       // its thread's turns in it, ever
        uint64_t turnsSeen = 0;   // turns at the undertaker's last look
        // Connections its thread took from it at once and has not served
        // yet, in the order reported: the undertaker hands them to the
        // ready ones when the thread is held.
        std::mutex batchLock;
        std::deque<ServedConnection*> batch;
        // The next of the batch, or null (its thread).
        ServedConnection* takeBatched();
    };

    // The accept loop (accept_loop.cpp). What a serving thread runs: a
    // ready connection while there is one, else a turn in its readiness
    // set (taking one that is free when it has none), else it waits as a
    // spare; until the loop ends, or, beyond the set, no work came for a
    // while.
    void work();
    // What an accepting thread runs: accepts and admits clients, whom the
    // serving set serves, until the loop ends.
    void acceptClients();
    // A client admitted: ready for the serving set.
    void handOver(ServedConnection& thread);
    // The calling thread's turn in its readiness set, counted already: it
    // waits there, takes a few reports and serves them in turn, each
    // turn that came before the next one; or, when connections are ready
    // meanwhile, they join those (taken in turn by user with the rest).
    // False when the loop ended or the wait failed.
    bool pollAndServe(ServingSlot& slot);
    // Serves the connections whose turn came, while there are any.
    void serveTurnsCame();
    // Under the loop lock: the slot's batch and every report waiting in its
    // readiness set join the ready connections (its thread is away).
    void stealSlot(ServingSlot& slot);
    // Under the loop lock: the slot's batch joins the ready connections
    // (after the end of the loop, it is deleted with the rest).
    void readyBatch(ServingSlot& slot);
    // Under the loop lock: the next ready connection, or null when none is
    // ready or the loop ended.
    ServedConnection* takeReady();
    bool hasReady() const { return !mTurnsCame.empty() || !mReady.empty(); }
    // The undertaker's look at the ready connections and at the readiness
    // sets whose thread is away: it takes up the reports of a set whose
    // thread has not been back in it for a whole look (or that has none),
    // and calls a thread when no ready connection was taken since its last
    // look. The milliseconds until the next look, -1 when none is ready and
    // every set's thread waits in it.
    int watchReady();
    // Whom a thread calls for work it leaves: nobody, a spare claimed under
    // the loop lock (woken once the lock is released, so that it does not
    // wake to find the lock still held), a thread that waits in its
    // readiness set, or a new thread of the set.
    enum class Call { none, spare, poller, newThread };
    struct CallFor {
        Call call = Call::none;
        ServingSlot* poller = nullptr;  // the set of the thread called
    };
    // Under the loop lock: whom to call for a connection that became ready
    // (with no serving thread of this pool to take it next).
    CallFor callForReady();
    // Wakes the spare claimed or the thread in its set, or starts a thread
    // of the set (counted already); under no lock.
    void carryOut(const CallFor& call);
    // Under the loop lock: the undertaker looks at the ready connections
    // and the sets from now on; true when it is to be woken for that.
    bool watchFromNow();
    // Under the loop lock: the calling thread takes a slot nobody owns;
    // false when there is none.
    bool takeFreeSlot(PoolThread& self);
    // Under the loop lock: the calling thread gives its slot up.
    void leaveSlot(PoolThread& self);
    // Claims a spare thread for work, under the loop lock (the caller then
    // wakes it: carryOut); false when none waits.
    bool claimSpare();
    // Whether a thread of the serving set runs or waits for a processor now
    // (the undertaker's look).
    bool anyServingOnAProcessor();
    // Starts a pool thread with the turn, a serving one counted in the set
    // already (uncounted again when it cannot start).
    bool launchThread(PoolTurn turn);
    // A serving thread leaves the set for blocking work, and comes back.
    void blockingBegins() override;
    void blockingEnds() override;
    bool isLoopEnded();
    // Under the loop lock, after the turns changed: when they broke their
    // rules, the first time, the line is logged (tell, after the lock; a
    // Debug build stops at once).
    void checkTurns();
    void tellBrokenTurns();
    // Ends the loop with the code; the first end counts.
    void endAcceptLoop(int code, std::exception_ptr failure);
    // Makes the connection's thread, finds it a place within the bound for
    // its user and takes it in as one of the pool's, which the caller then
    // runs; the undertaker deletes it once it has finished. Null when no
    // thread is made, the client is refused, or the pool stops or the loop
    // ended meanwhile (the connection is deleted).
    ServedConnection* admit(Connection* connection);
    static void joinPoolThreads(std::vector<PoolThread*>& threads);

    // For the threads: one waits for a request (the undertaker is woken
    // when its deadline is the earliest now), or has finished.
    ConnectionTable& connectionTable() { return mTable; }
    void awaitRequest(ConnectionTable::Entry& entry, Connection& connection, int32_t limitMs);
    bool requestComingIn(ConnectionTable::Entry& entry, int32_t limitMs);
    void threadFinished();
    void wakeUndertaker();

    // Parked connections. park: the thread's connection waits in the
    // readiness set from now on (parked); or bytes came while it was served
    // (or its client's close), and it is receiving, still the caller's, to
    // be served on (bytesCame); or it was closed meanwhile (or cannot wait
    // there), and its thread ends it (ended). serveReady, on the serving
    // thread that took it: a new client is served, or its turn came, or
    // bytes arrived (it is served again), or it was closed while parked (it
    // is ended).
    enum class Parking { parked, bytesCame, ended };
    Parking park(ServedConnection& thread);
    void serveReady(ServedConnection* thread);
    // Within park, once the table has it parked (outside the table's
    // lock): the connection lets go of its claim (it is watched in the
    // readiness set from its first park on): false when it cannot be
    // watched; *reported when a report came while it was the caller's, or
    // what was reported before may be unread (it stays the caller's).
    bool letGo(ServedConnection& thread, int descriptor, bool* reported);
    // Whether what the readiness set reported before the caller took the
    // connection may be unread: its peer's end, or bytes beyond its last
    // receive (which took as much as it asked for).
    static bool mayHaveUnread(const ServedConnection& thread);
    // A parked connection that is the caller's, for a report: true when
    // bytes (or its client's close) have come, and it stays the caller's;
    // false when nothing has, and it is parked again (another's from then).
    bool hasArrived(ServedConnection& thread);
    // The caller lets go of the connection's claim: true when it is parked
    // (another's from then on); false when a report came while it was the
    // caller's, which it keeps (its client's end, if the report told it).
    bool parkClaim(ServedConnection& thread);
    // A parked connection that is the caller's (a report came) is receiving
    // from now on: false when it was closed.
    bool takeParked(ServedConnection& thread);
    // Claims the reported connections that were parked: how many (in
    // reported, in the order of their reports).
    size_t claimReports(const harvox::platform::ReadinessSet::Report* reports, int count,
                        ServedConnection** reported);
    // The connection ends: its reports come to nothing from now on.
    void unwatch(ServedConnection& thread);
    // For its owner: whether it is watched in the readiness set, nothing
    // was reported since it was claimed (or last parked), no report told its
    // peer's end, and its last receive took all there was.
    bool watchedQuietly(ServedConnection& thread);
    // A suspended connection whose turn has come joins the ready ones, to
    // be served again on a serving thread: by the caller when it is one
    // that lets go of the connection (lettingGo: the turn came before it
    // did) and goes back to the ready ones at once; else a free thread is
    // called for it. False once the loop has ended (it then takes no
    // turn). It may wake or start a thread: it is called where the turn is
    // given once that lock's own state is left (PriorityMutex tells a
    // waiter outside its gate).
    bool resume(ServedConnection& thread, bool lettingGo);
    // Under the loop lock: the connection joins the ready ones, and the
    // undertaker watches them (true: it is to be woken for that).
    bool makeReady(ServedConnection& thread);
    // A connection whose share of its thread is used, its next request in
    // hand (read already, or come and marked in): it joins the ready ones,
    // behind those of other users, and whichever serving thread takes it
    // goes on with that request. The serving thread that puts it there
    // takes ready work next: nothing is woken for it. False once the loop
    // has ended (it is then ended).
    bool putBehind(ServedConnection& thread);

    // Joins and deletes the finished threads, when a thread finished since
    // the last time; true when there were any.
    bool reap();

    Mutex mLock;
    std::vector<ServedConnection*> mThreads;
    // Pool threads being started (launchThread), outside the pool lock;
    // stop waits until none is.
    std::mutex mLaunchLock;
    std::condition_variable mLaunched;
    size_t mLaunching = 0;
    std::vector<PoolThread*> mPoolThreads;
    ServerThreadUndertaker* mUndertaker;
    // The readiness sets of the serving set, one for each of its threads
    // (fixed once the pool is made), and those that nobody owns (under the
    // loop lock). A connection is watched in one of them, in turn, from its
    // first park on, its reports claimed in mClaims.
    std::vector<std::unique_ptr<ServingSlot>> mSlots;
    std::vector<ServingSlot*> mFreeSlots;
    std::atomic<size_t> mNextSlot{0};
    ClaimTable<ServedConnection> mClaims;
    // Connections watched in the readiness sets (from their first park until
    // they end): while a thread has all of them in hand, none can be
    // reported to a set whose thread is away.
    std::atomic<size_t> mWatched{0};
    // The undertaker's wake (nothing is watched in it).
    harvox::platform::ReadinessSet mUndertakerWake;
    std::atomic<bool> mStopping;
    std::atomic<bool> mFinished;  // a thread finished since the last reap
    ConnectionTable mTable;

    // The accept loop, under the loop lock.
    // Taken by every serving thread between requests, for a few
    // instructions: a waiter spins a little before it sleeps.
    using LoopLock = harvox::platform::AdaptiveMutex;
    LoopLock mLoopLock;
    std::condition_variable_any mLoopChanged;  // runAcceptLoop waits for the end
    std::condition_variable_any mWork;         // spare pool threads wait for work
    AcceptOne mAcceptOne;
    MakeThread mMakeThread;
    size_t mMaxServing = 0;
    const AdmissionPolicy* mPolicy = nullptr;
    const size_t mServingSet;  // the threads of the serving set, fixed
    PoolTurns mTurns;
    // Connections ready for a serving thread (new clients, turns come,
    // parked ones whose bytes arrived), not yet taken by a thread,
    // taken in turn by user: another user's many ready connections never
    // stand between a user's request and the next free thread.
    FairQueue<ServedConnection*> mReady;
    // Connections whose request's turn came, taken before the others: each
    // holds the lock that other requests wait for until a thread goes on
    // with it.
    std::deque<ServedConnection*> mTurnsCame;
    uint64_t mReadyTaken = 0;       // takes from mReady, ever
    // Connections in mTurnsCame, read without the loop lock between the
    // requests of a batch.
    std::atomic<size_t> mTurnsWaiting{0};
    bool mReadyWatched = false;     // the undertaker looks at mReady and the sets
    size_t mReadySeen = 0;          // ready at its last look (0: none yet)
    uint64_t mReadyTakenSeen = 0;   // mReadyTaken then
    std::chrono::steady_clock::time_point mReadyLookedAt;
    std::chrono::steady_clock::time_point mSlotsLookedAt;
    ConnectionTable::Log mLog;
    std::atomic<const char*> mBrokenTurns{nullptr};  // the rule the turns broke, not yet logged
    bool mTurnsBroke = false;  // they did once: no further line
    bool mLoopEnded = false;
    int mLoopResult = 0;
    std::exception_ptr mLoopFailure;
};

}  // namespace de::quorvel::nubex
