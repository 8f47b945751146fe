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
// with nothing to read costs no thread: it is parked in the pool's readiness
// set (ServedConnection::serveRequests), in which a few serving threads
// wait, and the one that the set wakes for its bytes serves it. It is
// watched there for good from its first park, never armed again: a
// connection is parked or run by exactly one thread, the claim table
// (ClaimTable) deciding who takes a report (a thread that serves it is only
// told, and serves on instead of parking), and the connection table's lock
// between its resumption and its close. A request that waits for a turn (the
// session lock) costs no thread either: its connection is suspended, and
// joins the ready ones once its turn has come (resume). A serving thread in
// work that blocks by its nature leaves the set meanwhile (BlockingWork).
//
// Locks: the pool lock guards the thread lists and the undertaker; a
// thread's lock its connection pointer (ServedConnection); the connection
// table (ConnectionTable) has its own, innermost lock; the loop lock the
// accept loop's state and the work of the serving threads, with nothing
// under it; the launch lock the count of pool threads being started, with
// nothing under it (no thread is started under a lock). Order: the pool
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

// What a pool thread does: accept clients for as long as the loop runs;
// or, as a thread of the serving set, first wait in the readiness set of
// parked connections, or look for work.
enum class PoolTurn { accept, poll, none };

class ServerThreadPool : public BlockingObserver, private NonCopyable {
public:
    // Threads of runAcceptLoop that accept clients, each waiting in accept
    // again as soon as it has admitted one: enough that new clients are
    // taken up at the rate they come also on a loaded machine, where each
    // thread gets its turn on a core late.
    static constexpr size_t kAccepting = 4;
    // The serving set: this many threads per processor the process may
    // run on, within its bounds. Requests wait for none of them (they wait
    // as data), so a few per processor keep every processor busy, and no
    // more are runnable than can run.
    static constexpr size_t kServingPerProcessor = 2;
    static constexpr size_t kServingLeast = 4;
    static constexpr size_t kServingMost = 64;
    // The threads of the serving set in this process.
    static size_t servingSetSize();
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

private:
    friend class PoolThread;
    friend class ServedConnection;
    friend class ServerThreadUndertaker;

    // The accept loop (accept_loop.cpp). What a serving thread runs: its
    // turn (counted already), then a turn in the readiness set or a ready
    // connection, and again while there is work or it is a spare of the set.
    void work(PoolTurn turn);
    // What an accepting thread runs: accepts and admits clients, whom the
    // serving set serves, until the loop ends.
    void acceptClients();
    // A client admitted: ready for the serving set.
    void handOver(ServedConnection& thread);
    // Waits in the readiness set, takes a few reports (with no spare at
    // hand, every one there) and serves one of them, the one whose turn it
    // is when others are ready; false when the loop ended or the wait
    // failed. rest turns true when it waited a while for nothing while
    // others wait there.
    bool pollAndServe(bool* rest);
    // Under the loop lock: the count connections claimed join the ready
    // ones, and with all, every other reported in the readiness set (with
    // none waiting in it).
    void gatherReports(ServedConnection** reported, size_t count, bool all);
    // Under the loop lock: the next ready connection, or null when none is
    // ready or the loop ended.
    ServedConnection* takeReady();
    bool hasReady() const { return !mTurnsCame.empty() || !mReady.empty(); }
    // The undertaker's look at the ready connections (and, while no thread
    // waits in the readiness set, at its reports): calls a thread when none
    // was taken since its last look. The milliseconds until the next look,
    // -1 when none is ready and a thread waits in the readiness set.
    int watchReady();
    // Whom a thread calls for work it leaves: nobody, a spare claimed under
    // the loop lock (woken once the lock is released, so that it does not
    // wake to find the lock still held), a thread that waits in the
    // readiness set, a new thread of the set, or the undertaker (to look
    // into the readiness set while none waits there).
    enum class Call { none, spare, poller, newThread, undertaker };
    // Under the loop lock: whom to call for a connection that became ready
    // (with no serving thread of this pool to take it next).
    Call callForReady();
    // Wakes the spare claimed, or starts the thread with the turn (counted
    // already); under no lock.
    void carryOut(Call call, PoolTurn turn);
    // A thread leaves the readiness set, under the loop lock: when none
    // other waits there, whom to call for the turn (counted already when
    // one is called): a spare, or a new thread while the set is short.
    Call handOverPoll();
    // Claims a spare thread for work, under the loop lock (the caller then
    // wakes it: carryOut); false when none waits.
    bool claimSpare();
    // Whether a thread of the serving set runs or waits for a processor now
    // (the undertaker's look).
    bool anyServingOnAProcessor();
    // Starts a pool thread with the turn, counted already (uncounted again
    // when it cannot start), a serving one counted in the set already.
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
    // be served again on a serving thread: the one that ended the turn
    // when it is one, as soon as it is done with its request; false once
    // the loop has ended (it then takes no turn). Blocks on nothing: it may
    // be called under the lock that gives the turn.
    bool resume(ServedConnection& thread);
    // Under the loop lock: the connection joins the ready ones, and the
    // undertaker watches them (true: it is to be woken for that).
    bool makeReady(ServedConnection& thread);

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
    // Parked connections; pool threads wait in it for their bytes. Each is
    // watched for good from its first park, its reports claimed in mClaims.
    harvox::platform::ReadinessSet mWatch;
    ClaimTable<ServedConnection> mClaims;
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
    bool mReadyWatched = false;     // the undertaker looks at mReady
    size_t mReadySeen = 0;          // ready at its last look (0: none yet)
    uint64_t mReadyTakenSeen = 0;   // mReadyTaken then
    std::chrono::steady_clock::time_point mReadyLookedAt;
    ConnectionTable::Log mLog;
    std::atomic<const char*> mBrokenTurns{nullptr};  // the rule the turns broke, not yet logged
    bool mTurnsBroke = false;  // they did once: no further line
    bool mLoopEnded = false;
    int mLoopResult = 0;
    std::exception_ptr mLoopFailure;
};

}  // namespace de::quorvel::nubex
