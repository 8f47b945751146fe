// The accept loop of a ServerThreadPool and the threads that serve. A few
// pool threads wait for a client at once; the one that gets it serves it
// itself, and the others go on waiting. A client that arrives finds a
// thread in accept already: it is served by the thread that wakes for it,
// with no thread to make, hand over to or wake first (on a virtual machine
// each of those costs about as much as a whole request). A connection that
// waits for its next request with nothing to read is parked (it waits in
// the watcher's readiness set with no thread), and the thread goes on with
// other work: a connection whose request has come in, a turn in accept
// while fewer than kAccepting accept; with none, it waits as a spare (up to
// kSpareThreads, for kSpareWait), or ends. A thread that leaves accept to serve while no
// other accepts hands its turn to a spare, or starts a thread for it.
//
// A thread that goes on with other work keeps what its thread-local state
// holds (its hidden windows): as a thread that serves several requests of
// one kept-alive connection does.
#include <chrono>

#include "foundation/net/pool_thread.h"
#include "foundation/net/server_thread_pool.h"

namespace de::quorvel::nubex {

namespace {

// Threads that wait in accept at once, when none serves: enough that new
// clients are taken up at the rate they come also on a loaded machine,
// where each thread gets its turn on a core late.
constexpr size_t kAccepting = 4;
// Accepting threads that wait for a place at the bound while others go on
// accepting (and refusing clients over their users' shares); beyond them,
// a thread that waits keeps its turn in accept.
constexpr size_t kWaitingForPlace = 8;
// Threads kept waiting for work, each for a while; beyond them, or after
// that while, a thread without work ends.
constexpr size_t kSpareThreads = 32;
constexpr std::chrono::milliseconds kSpareWait{2000};

}  // namespace

int ServerThreadPool::runAcceptLoop(const AcceptOne& acceptOne, const MakeThread& makeThread, size_t maxServing,
                                    const UserOf& userOf)
{
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        if (mLoopEnded) {
            return kIoStopped;
        }
        mAcceptOne = acceptOne;
        mMakeThread = makeThread;
        mMaxServing = maxServing;
        mUserOf = userOf;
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

void ServerThreadPool::work(bool accepting)
{
    std::unique_lock<std::mutex> hold(mLoopLock);
    for (;;) {
        if (accepting) {
            // Counted in mInAccept from the moment the turn was taken: the
            // count never lags behind the threads that will accept, so that
            // no more start than needed.
            hold.unlock();
            const bool goOn = acceptAndServe();
            hold.lock();
            accepting = false;
            if (!goOn) {
                return;
            }
        }
        if (mLoopEnded) {
            return;
        }
        if (mAcceptTurns > 0) {
            --mAcceptTurns;
            accepting = true;
        } else if (!mResumed.empty()) {
            ServerThread* thread = mResumed.front();
            mResumed.pop_front();
            hold.unlock();
            thread->run();
            hold.lock();
        } else if (mInAccept < kAccepting) {
            ++mInAccept;
            accepting = true;
        } else if (mSpare >= kSpareThreads) {
            return;
        } else {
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
    Connection* connection = nullptr;
    ServerThread* thread = nullptr;
    int code = kIoError;
    std::exception_ptr failure;
    bool counted = true;
    try {
        code = mAcceptOne(connection);
        if (connection != nullptr) {
            thread = admit(connection, &counted);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (counted) {
        std::lock_guard<std::mutex> hold(mLoopLock);
        --mInAccept;
    }
    if (connection != nullptr && thread == nullptr && !failure) {
        return true;  // no thread for this client: on to the next one
    }
    if (thread == nullptr) {
        endAcceptLoop(code, failure);
        return false;
    }
    ensureAccepting();
    thread->run();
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

void ServerThreadPool::ensureAccepting()
{
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        if (mLoopEnded || mInAccept > 0) {
            return;
        }
        ++mInAccept;
        if (wakeSpare()) {
            ++mAcceptTurns;
            return;
        }
    }
    launchThread(true);
}

void ServerThreadPool::resume(ServerThread* thread)
{
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        if (mLoopEnded) {
            return;  // deleted with its connection when the pool stops
        }
        mResumed.push_back(thread);
        if (wakeSpare()) {
            return;
        }
    }
    // When none can start, the next thread that looks for work takes it.
    launchThread(false);
}

bool ServerThreadPool::startAcceptingThread()
{
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        ++mInAccept;
    }
    return launchThread(true);
}

bool ServerThreadPool::launchThread(bool accepting)
{
    bool started = false;
    {
        MutexLock lock(mLock);
        if (!mStopping.load()) {
            auto* thread = new PoolThread(*this, accepting);
            mPoolThreads.push_back(thread);
            started = thread->start();
            if (!started) {
                mPoolThreads.pop_back();
                delete thread;
            }
        }
    }
    if (!started && accepting) {
        std::lock_guard<std::mutex> hold(mLoopLock);
        --mInAccept;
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
}

void ServerThreadPool::joinPoolThreads(std::vector<PoolThread*>& threads)
{
    for (PoolThread* thread : threads) {
        thread->join();
        delete thread;
    }
    threads.clear();
}

bool ServerThreadPool::handOverAccepting()
{
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        if (mLoopEnded || mWaitingForPlace >= kWaitingForPlace) {
            return false;
        }
        ++mWaitingForPlace;
        --mInAccept;
    }
    ensureAccepting();
    return true;
}

ServerThread* ServerThreadPool::admit(Connection* connection, bool* counted)
{
    const uint32_t user = mUserOf ? mUserOf(*connection) : 0;
    IdleConnections::Admission admission = mIdle.takePlace(user, mMaxServing, false);
    if (admission == IdleConnections::Admission::full) {
        *counted = !handOverAccepting();
        admission = mIdle.takePlace(user, mMaxServing, true);
        if (!*counted) {
            std::lock_guard<std::mutex> hold(mLoopLock);
            --mWaitingForPlace;
        }
    }
    if (admission != IdleConnections::Admission::admitted) {
        delete connection;
        return nullptr;
    }
    ServerThread* thread = nullptr;
    try {
        thread = mMakeThread(connection);
    } catch (...) {
        mIdle.leavePlace(user);
        throw;
    }
    if (thread == nullptr) {
        mIdle.leavePlace(user);
        return nullptr;
    }
    mIdle.givePlace(thread->mIdle, user);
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
