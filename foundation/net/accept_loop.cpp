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

}  // namespace

int ServerThreadPool::runAcceptLoop(const AcceptOne& acceptOne, const MakeThread& makeThread, size_t maxServing)
{
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        if (mLoopEnded) {
            return kIoStopped;
        }
        mAcceptOne = acceptOne;
        mMakeThread = makeThread;
        mMaxServing = maxServing;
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
    // It waits for room, too, while counted: at the bound the threads that
    // wait are accepting ones, and none other starts meanwhile.
    for (;;) {
        Connection* connection = nullptr;
        ServerThread* thread = nullptr;
        int code = kIoError;
        std::exception_ptr failure;
        try {
            code = mAcceptOne(connection);
            if (connection != nullptr) {
                thread = admit(connection);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (connection != nullptr && thread == nullptr && !failure) {
            continue;  // no thread for this client: on to the next one
        }
        {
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

ServerThread* ServerThreadPool::admit(Connection* connection)
{
    std::lock_guard<std::mutex> one(mAdmitLock);
    if (!waitForRoom(mMaxServing)) {
        delete connection;
        return nullptr;
    }
    ServerThread* thread = mMakeThread(connection);
    if (thread == nullptr) {
        return nullptr;
    }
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
        delete thread;
        return nullptr;
    }
    return thread;
}

}  // namespace de::quorvel::nubex
