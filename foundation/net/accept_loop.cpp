// The accept loop of a ServerThreadPool. A few accepting threads wait for a
// client at once; the one that gets it serves it itself, and the others go
// on waiting. A client that arrives finds a thread in accept already: it is
// served by the thread that wakes for it, with no thread to make, hand over
// to or wake first (on a virtual machine each of those costs about as much
// as a whole request). A thread whose client is served goes back to accept
// while fewer than kAccepting do, else it ends; the thread that takes a
// client while none other accepts starts one before it serves.
//
// A thread that goes back to accept keeps what its thread-local state holds
// (its hidden windows): as a thread that serves several requests of one
// kept-alive connection does.
#include "foundation/net/accepting_thread.h"
#include "foundation/net/server_thread_pool.h"

namespace de::quorvel::nubex {

namespace {

// Threads that wait in accept at once, when none serves.
constexpr size_t kAccepting = 2;
// Accepting threads that wait for a place at the bound while others go on
// accepting (and refusing clients over their users' shares); beyond them,
// a thread that waits keeps its turn in accept.
constexpr size_t kWaitingForPlace = 8;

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

void ServerThreadPool::acceptAndServe()
{
    // Counted in mInAccept from its start on (startAcceptingThread), and
    // again from the moment it decides to go back: the count never lags
    // behind the threads that will accept, so that no more start than needed.
    // A thread that waits for a place at the bound hands its turn to
    // another one (a few at a time; beyond them it waits while counted), and
    // counts again once it goes back.
    for (;;) {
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
        if (connection != nullptr && thread == nullptr && !failure) {
            // No thread for this client: on to the next one.
            if (!counted) {
                std::lock_guard<std::mutex> hold(mLoopLock);
                if (mLoopEnded || mInAccept >= kAccepting) {
                    return;
                }
                ++mInAccept;
            }
            continue;
        }
        if (counted) {
            std::lock_guard<std::mutex> hold(mLoopLock);
            --mInAccept;
        }
        if (thread == nullptr) {
            endAcceptLoop(code, failure);
            return;
        }
        startAcceptingThreadIfNoneAccepts();
        thread->run();
        {
            std::lock_guard<std::mutex> hold(mLoopLock);
            if (mLoopEnded || mInAccept >= kAccepting) {
                return;
            }
            ++mInAccept;
        }
    }
}

void ServerThreadPool::startAcceptingThreadIfNoneAccepts()
{
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        if (mLoopEnded || mInAccept > 0) {
            return;
        }
        ++mInAccept;
    }
    launchAcceptingThread();
}

bool ServerThreadPool::startAcceptingThread()
{
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        ++mInAccept;
    }
    return launchAcceptingThread();
}

bool ServerThreadPool::launchAcceptingThread()
{
    bool started = false;
    {
        MutexLock lock(mLock);
        if (!mStopping.load()) {
            auto* thread = new AcceptingThread(*this);
            mAccepting.push_back(thread);
            started = thread->start();
            if (!started) {
                mAccepting.pop_back();
                delete thread;
            }
        }
    }
    if (!started) {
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
}

void ServerThreadPool::joinAccepting(std::vector<AcceptingThread*>& threads)
{
    for (AcceptingThread* thread : threads) {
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
    startAcceptingThreadIfNoneAccepts();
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
