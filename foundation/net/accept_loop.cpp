// The accept loop of a ServerThreadPool and the threads that serve. A few
// pool threads wait for a client at once; the one that gets it serves it
// itself, and the others go on waiting. A client that arrives finds a
// thread in accept already: its first request (when it is in by the time
// the client is admitted, as it mostly is) is served by the thread that
// woke for it, with no thread to make, hand over to or wake first (on a
// virtual machine each of those costs about as much as a whole request).
// The same holds for the next request of a kept-alive connection: one that
// waits for it with nothing to read is parked (it waits in the pool's
// readiness set with no thread), a few pool threads wait in that set at
// once, and the one that the set wakes for the request serves it. A thread
// whose connection is parked goes on with other work: a turn in the
// readiness set, before anything else, while no other thread waits there; a
// turn in accept while fewer than kAccepting accept, a turn in the
// readiness set while fewer than kPolling wait there (beyond one, each for
// kPollWait); with none, it waits as a spare (kSpareWait, or
// kSpareWaitBeyond beyond kSpareThreads spares), then ends. So once a
// thread is back for work, one waits in the readiness set again: a thread
// that took a ready connection or a client first could be held by its
// request for as long as its work blocks (a capture's stream, a relay), and
// every parked connection with it. A request that must wait for a turn
// holds no thread meanwhile: its connection is suspended, and joins the
// ready connections once the turn is its (resume). A thread that leaves
// accept or the readiness set to serve while no other waits there hands
// its turn to a spare, or starts a thread for it. The spares are many and
// kept a while: the threads that served one burst of requests serve the
// next, instead of threads started for each.
//
// A thread woken in the readiness set takes up to kReportsPerTurn reports
// at once (and with no spare at hand, when each further report would wait
// for a thread to start, every report there): one it serves, the others
// join the ready connections, which threads take in turn by user
// (FairQueue) as they come back from serving, before they wait in the
// readiness set again. So a thread serves several requests in a row
// instead of waking another for each: on a loaded machine every wake
// costs a wait for a core, and threads woken for each request, many at
// once, kept the clients themselves from their cores. The undertaker looks
// at the ready connections every kReadyLook while there are any
// (watchReady): for those it saw last time that are not taken since (the
// threads are held, say by captures' streams) it calls spares, or starts a
// thread. So when threads are held and are started slowly, another user's
// request waits for a look and one or two threads, not for many to start.
// No thread is started under a lock.
//
// A thread that goes on with other work keeps what its thread-local state
// holds (its hidden windows): as a thread that serves several requests of
// one kept-alive connection does.
#include <atomic>
#include <chrono>
#include <vector>

#include "foundation/net/pool_thread.h"
#include "foundation/net/server_thread_pool.h"

namespace de::quorvel::nubex {

namespace {

// Threads that wait in the readiness set at once, when none serves: as
// many requests of parked connections are taken up at once, each without a
// hand-over.
constexpr size_t kPolling = 4;
// How long a thread beyond the first waits in the readiness set for
// nothing before it looks for other work (tests shorten it).
constexpr std::chrono::milliseconds kPollWait{2000};
std::atomic<int> gPollWaitMs{static_cast<int>(kPollWait.count())};
// How long a spare waits for work before it ends: the first
// kSpareThreads, and those beyond them.
constexpr std::chrono::milliseconds kSpareWait{60000};
constexpr std::chrono::milliseconds kSpareWaitBeyond{10000};
std::atomic<int> gSpareWaitBeyondMs{static_cast<int>(kSpareWaitBeyond.count())};
// The reports a thread takes from the readiness set at once with a spare at
// hand, and with none, at each look while it takes every report there.
constexpr size_t kReportsPerTurn = 8;
constexpr size_t kReportsPerWait = 64;
// How often the undertaker looks whether ready connections are taken.
constexpr std::chrono::milliseconds kReadyLook{1};

}  // namespace

namespace {

// Sets a pool-wide wait for tests; zero gives back its default.
void setWait(std::atomic<int>& waitMs, std::chrono::milliseconds wait, std::chrono::milliseconds byDefault)
{
    waitMs = static_cast<int>((wait == std::chrono::milliseconds::zero() ? byDefault : wait).count());
}

}  // namespace

void ServerThreadPool::setPollWaitForTesting(std::chrono::milliseconds wait)
{
    setWait(gPollWaitMs, wait, kPollWait);
}

void ServerThreadPool::setSpareWaitBeyondForTesting(std::chrono::milliseconds wait)
{
    setWait(gSpareWaitBeyondMs, wait, kSpareWaitBeyond);
}

int ServerThreadPool::runAcceptLoop(const AcceptOne& acceptOne, const MakeThread& makeThread, size_t maxServing,
                                    const AdmissionPolicy* policy)
{
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        if (mLoopEnded) {
            return kIoStopped;
        }
        mAcceptOne = acceptOne;
        mMakeThread = makeThread;
        mMaxServing = maxServing;
        mPolicy = policy;
    }
    size_t started = 0;
    while (started < kAccepting && startAcceptingThread()) {
        ++started;
    }
    if (started == 0) {
        endAcceptLoop(mStopping.load() ? kIoStopped : kIoError, nullptr);
    }
    std::unique_lock<std::mutex> hold(mLoopLock);
    mLoopChanged.wait(hold, [this] { return mLoopEnded; });
    if (mLoopFailure) {
        std::rethrow_exception(mLoopFailure);
    }
    return mLoopResult;
}

void ServerThreadPool::work(PoolTurn turn)
{
    std::unique_lock<std::mutex> hold(mLoopLock);
    // It waited in the readiness set for nothing while others wait there:
    // it waits as a spare.
    bool rest = false;
    for (;;) {
        if (turn != PoolTurn::none) {
            // Counted in mInAccept or mPolling from the moment the turn was
            // taken: the counts never lag behind the threads that will
            // wait, so that no more start than needed.
            hold.unlock();
            const bool goOn = turn == PoolTurn::accept ? acceptAndServe() : pollAndServe(&rest);
            hold.lock();
            turn = PoolTurn::none;
            if (!goOn) {
                return;
            }
        }
        if (mLoopEnded) {
            return;
        }
        if (mPolling == 0) {
            // Whatever this thread did before: a thread that waited there
            // for nothing, the last one, comes back here too.
            ++mPolling;
            turn = PoolTurn::poll;
        } else if (mAcceptTurns > 0) {
            --mAcceptTurns;
            turn = PoolTurn::accept;
        } else if (mPollTurns > 0) {
            --mPollTurns;
            turn = PoolTurn::poll;
        } else if (!mReady.empty()) {
            ServedConnection* ready = takeReady();
            hold.unlock();
            serveParked(ready);
            hold.lock();
        } else if (mInAccept < kAccepting && !rest) {
            ++mInAccept;
            turn = PoolTurn::accept;
        } else if (mPolling < kPolling && !rest) {
            ++mPolling;
            turn = PoolTurn::poll;
        } else {
            rest = false;
            const std::chrono::milliseconds wait =
                mSpare < kSpareThreads ? kSpareWait : std::chrono::milliseconds(gSpareWaitBeyondMs.load());
            ++mSpare;
            mWork.wait_for(hold, wait, [this] { return mWakes > 0 || mLoopEnded; });
            if (mWakes > 0) {
                --mWakes;  // the waker took it out of mSpare
            } else {
                --mSpare;
                return;  // the loop ended, or no work came for a while
            }
        }
    }
}

bool ServerThreadPool::acceptAndServe()
{
    ServedConnection* thread = nullptr;
    int code = kIoError;
    std::exception_ptr failure;
    try {
        // A client that gets no thread (refused) is closed, and the thread
        // accepts the next one, still counted in accept.
        for (;;) {
            Connection* connection = nullptr;
            code = mAcceptOne(connection);
            if (connection == nullptr) {
                break;
            }
            thread = admit(connection);
            if (thread != nullptr || isLoopEnded()) {
                break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        --mInAccept;
    }
    if (thread == nullptr) {
        endAcceptLoop(code, failure);
        return false;
    }
    ensureWaiting(PoolTurn::accept);
    thread->run();
    return true;
}

bool ServerThreadPool::isLoopEnded()
{
    std::lock_guard<std::mutex> hold(mLoopLock);
    return mLoopEnded;
}

bool ServerThreadPool::pollAndServe(bool* rest)
{
    void* reported[kReportsPerWait];
    bool woken = false;
    const int count = mWatch.wait(reported, kReportsPerTurn, gPollWaitMs.load(), &woken);
    ServedConnection* ready = nullptr;
    Call call = Call::none;
    bool watch = false;
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        // A connection reported after the end is deleted with the rest;
        // beyond one, a thread that waited a while for nothing looks for
        // other work (it is kept as a spare).
        const bool idleTooMany = count == 0 && !woken && mPolling > 1;
        if (mLoopEnded || count < 0) {
            --mPolling;
            return false;
        }
        *rest = idleTooMany;
        if (count == 1 && mReady.empty() && mSpare > 0) {
            // A spare is at hand for the next report: this one is served
            // at once.
            ready = static_cast<ServedConnection*>(reported[0]);
        } else if (count > 0) {
            // Still counted in the readiness set: no other thread is
            // called to wait there meanwhile.
            gatherReports(reported, count, mSpare == 0);
            ready = takeReady();
            watch = !mReady.empty() && !mReadyWatched;
            mReadyWatched = mReadyWatched || watch;
        }
        --mPolling;
        // Handed over in the same hold: the lock is taken once less per
        // request.
        if (ready != nullptr) {
            call = handOverTurn(PoolTurn::poll);
        }
    }
    if (watch) {
        wakeUndertaker();
    }
    carryOut(call, PoolTurn::poll);
    if (ready != nullptr) {
        serveParked(ready);
    }
    return true;
}

void ServerThreadPool::gatherReports(void** reported, int count, bool all)
{
    for (;;) {
        for (int i = 0; i < count; ++i) {
            auto* thread = static_cast<ServedConnection*>(reported[i]);
            mReady.push(thread->user(), thread);
        }
        if (!all) {
            return;
        }
        bool woken = false;
        count = mWatch.wait(reported, kReportsPerWait, 0, &woken);
        if (count <= 0) {
            return;
        }
    }
}

ServedConnection* ServerThreadPool::takeReady()
{
    if (mLoopEnded || mReady.empty()) {
        return nullptr;
    }
    ++mReadyTaken;
    return mReady.take();
}

int ServerThreadPool::watchReady()
{
    size_t spares = 0;
    bool launch = false;
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        if (mLoopEnded || mReady.empty()) {
            mReadyWatched = false;
            mReadySeen = 0;
            return -1;
        }
        const auto now = std::chrono::steady_clock::now();
        if (mReadySeen == 0 || now - mReadyLookedAt >= kReadyLook) {
            // Those ready at the last look and not taken since waited a
            // whole look: the threads that would take them are held. A
            // spare is called for each, and a thread started when there
            // are too few (one a look: no look waits for many to start).
            const uint64_t taken = mReadyTaken - mReadyTakenSeen;
            size_t waited = taken < mReadySeen ? mReadySeen - static_cast<size_t>(taken) : 0;
            for (; waited > 0 && claimSpare(); --waited) {
                ++spares;
            }
            launch = waited > 0;
            mReadyLookedAt = now;
            mReadyTakenSeen = mReadyTaken;
            mReadySeen = mReady.size();
        }
    }
    for (; spares > 0; --spares) {
        mWork.notify_one();
    }
    if (launch) {
        launchThread(PoolTurn::none);
    }
    return static_cast<int>(kReadyLook.count());
}

bool ServerThreadPool::claimSpare()
{
    if (mSpare == 0) {
        return false;
    }
    --mSpare;
    ++mWakes;
    return true;
}

void ServerThreadPool::carryOut(Call call, PoolTurn turn)
{
    if (call == Call::spare) {
        mWork.notify_one();
    } else if (call == Call::newThread) {
        launchThread(turn);
    }
}

void ServerThreadPool::ensureWaiting(PoolTurn turn)
{
    Call call = Call::none;
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        call = handOverTurn(turn);
    }
    carryOut(call, turn);
}

ServerThreadPool::Call ServerThreadPool::handOverTurn(PoolTurn turn)
{
    size_t& waiting = turn == PoolTurn::accept ? mInAccept : mPolling;
    if (mLoopEnded || waiting > 0) {
        return Call::none;
    }
    ++waiting;
    if (claimSpare()) {
        ++(turn == PoolTurn::accept ? mAcceptTurns : mPollTurns);
        return Call::spare;
    }
    return Call::newThread;
}

bool ServerThreadPool::startAcceptingThread()
{
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        ++mInAccept;
    }
    return launchThread(PoolTurn::accept);
}

bool ServerThreadPool::launchThread(PoolTurn turn)
{
    // Started under no lock: a system that makes threads slowly (thousands
    // of them, a loaded machine) holds up no other launch, no admission
    // and no reap. The pool's stop waits for the launches under way.
    bool started = false;
    {
        std::lock_guard<std::mutex> hold(mLaunchLock);
        if (!mStopping.load()) {
            ++mLaunching;
            started = true;
        }
    }
    if (started) {
        auto* thread = new PoolThread(*this, turn);
        started = thread->start();
        if (started) {
            MutexLock lock(mLock);
            mPoolThreads.push_back(thread);
        } else {
            delete thread;
        }
        std::lock_guard<std::mutex> hold(mLaunchLock);
        if (--mLaunching == 0) {
            mLaunched.notify_all();
        }
    }
    if (!started && turn != PoolTurn::none) {
        std::lock_guard<std::mutex> hold(mLoopLock);
        --(turn == PoolTurn::accept ? mInAccept : mPolling);
    }
    return started;
}

void ServerThreadPool::endAcceptLoop(int code, std::exception_ptr failure)
{
    std::vector<ServedConnection*> turnsCame;
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        if (mLoopEnded) {
            return;
        }
        mLoopEnded = true;
        mLoopResult = code;
        mLoopFailure = failure;
        // Ready ones are parked still: deleted with the rest. Those whose
        // turn came hold it: they end here, and it passes on.
        while (!mReady.empty()) {
            ServedConnection* ready = mReady.take();
            if (ready->mTurnCame) {
                turnsCame.push_back(ready);
            }
        }
    }
    for (ServedConnection* thread : turnsCame) {
        thread->finish();
    }
    mLoopChanged.notify_all();
    mWork.notify_all();
    mWatch.endWaits();
}

void ServerThreadPool::joinPoolThreads(std::vector<PoolThread*>& threads)
{
    for (PoolThread* thread : threads) {
        thread->join();
        delete thread;
    }
    threads.clear();
}

ServedConnection* ServerThreadPool::admit(Connection* connection)
{
    ServedConnection* thread = mMakeThread(connection);
    if (thread == nullptr) {
        return nullptr;
    }
    const uint32_t user = thread->user();
    if (mIdle.takePlace(user, mMaxServing, mPolicy) != IdleConnections::Admission::admitted) {
        delete thread;
        return nullptr;
    }
    mIdle.givePlace(thread->mIdle, user, *connection);
    bool taken = false;
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        taken = !mLoopEnded;
    }
    if (taken) {
        MutexLock lock(mLock);
        taken = !mStopping.load();
        if (taken) {
            mThreads.push_back(thread);
            thread->setPool(this);
        }
    }
    if (!taken) {
        mIdle.forget(thread->mIdle);
        delete thread;
        return nullptr;
    }
    return thread;
}

}  // namespace de::quorvel::nubex
