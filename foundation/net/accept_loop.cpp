// The accept loop of a ServerThreadPool and the threads that serve. A few
// pool threads wait for a client at once; the one that gets it serves it
// itself, and the others go on waiting. A client that arrives finds a
// thread in accept already: it is served by the thread that wakes for it,
// with no thread to make, hand over to or wake first (on a virtual machine
// each of those costs about as much as a whole request). The same holds
// for the next request of a kept-alive connection: one that waits for it
// with nothing to read is parked (it waits in the pool's readiness set
// with no thread), a few pool threads wait in that set at once, and the
// one that the set wakes for the request serves it. A thread whose
// connection is parked goes on with other work: a turn in accept while
// fewer than kAccepting accept, a turn in the readiness set while fewer
// than kPolling wait there (beyond one, each for kPollWait); with none,
// it waits as a spare (up to kSpareThreads, for kSpareWait), or ends. A
// thread that leaves accept or the readiness set to serve while no other
// waits there hands its turn to a spare, or starts a thread for it. The
// spares are many and kept long: the threads that served one burst of
// requests serve the next, instead of threads started for each.
//
// A thread that goes on with other work keeps what its thread-local state
// holds (its hidden windows): as a thread that serves several requests of
// one kept-alive connection does.
#include <chrono>

#include "foundation/net/pool_thread.h"
#include "foundation/net/server_thread_pool.h"

namespace de::quorvel::nubex {

namespace {

// Threads that wait in the readiness set at once, when none serves: as
// many requests of parked connections are taken up at once, each without a
// hand-over.
constexpr size_t kPolling = 4;
// How long a thread beyond the first waits in the readiness set for
// nothing before it looks for other work.
constexpr std::chrono::milliseconds kPollWait{2000};
// Threads kept waiting for work, each for a while; beyond them, or after
// that while, a thread without work ends.
constexpr size_t kSpareThreads = 256;
constexpr std::chrono::milliseconds kSpareWait{60000};

}  // namespace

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
        if (mAcceptTurns > 0) {
            --mAcceptTurns;
            turn = PoolTurn::accept;
        } else if (mPollTurns > 0) {
            --mPollTurns;
            turn = PoolTurn::poll;
        } else if (mPolling == 0 && !rest) {
            // This thread may have parked its connection just now.
            ++mPolling;
            turn = PoolTurn::poll;
        } else if (mInAccept < kAccepting && !rest) {
            ++mInAccept;
            turn = PoolTurn::accept;
        } else if (mPolling < kPolling && !rest) {
            ++mPolling;
            turn = PoolTurn::poll;
        } else if (mSpare >= kSpareThreads) {
            return;
        } else {
            rest = false;
            ++mSpare;
            mWork.wait_for(hold, kSpareWait, [this] { return mWakes > 0 || mLoopEnded; });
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
    void* ready[1];
    bool woken = false;
    const int count = mWatch.wait(ready, 1, static_cast<int>(kPollWait.count()), &woken);
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        // A connection reported after the end is deleted with the rest;
        // beyond one, a thread that waited a while for nothing looks for
        // other work (it is kept as a spare).
        const bool idleTooMany = count == 0 && !woken && mPolling > 1;
        --mPolling;
        if (mLoopEnded || count < 0) {
            return false;
        }
        *rest = idleTooMany;
    }
    if (count == 1) {
        ensureWaiting(PoolTurn::poll);
        serveParked(static_cast<ServedConnection*>(ready[0]));
    }
    return true;
}

bool ServerThreadPool::wakeSpare()
{
    if (mSpare == 0) {
        return false;
    }
    --mSpare;
    ++mWakes;
    mWork.notify_one();
    return true;
}

void ServerThreadPool::ensureWaiting(PoolTurn turn)
{
    size_t& waiting = turn == PoolTurn::accept ? mInAccept : mPolling;
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        if (mLoopEnded || waiting > 0) {
            return;
        }
        ++waiting;
        if (wakeSpare()) {
            ++(turn == PoolTurn::accept ? mAcceptTurns : mPollTurns);
            return;
        }
    }
    launchThread(turn);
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
    bool started = false;
    {
        MutexLock lock(mLock);
        if (!mStopping.load()) {
            auto* thread = new PoolThread(*this, turn);
            mPoolThreads.push_back(thread);
            started = thread->start();
            if (!started) {
                mPoolThreads.pop_back();
                delete thread;
            }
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
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        if (mLoopEnded) {
            return;
        }
        mLoopEnded = true;
        mLoopResult = code;
        mLoopFailure = failure;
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
