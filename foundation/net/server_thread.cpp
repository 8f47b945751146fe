#include "foundation/net/server_thread.h"

#include "foundation/net/server_thread_pool.h"
#include "platform/threads/poll_wait.h"

namespace de::quorvel::nubex {

ServerThread::ServerThread(Connection* connection) : mConnection(connection), mPool(nullptr), mFinished(false) {}

ServerThread::~ServerThread()
{
    delete mConnection;
}

void ServerThread::run()
{
    try {
        serve();
    } catch (...) {
        // A failing connection must never take the server down.
        mParking = false;
    }
    if (mParking) {
        mParking = false;
        // The last thing done here: once parked, the pool may resume or end
        // it on another thread at any time.
        if (mPool->park(*this)) {
            return;
        }
    }
    finish();
}

void ServerThread::finish()
{
    if (mPool != nullptr) {
        mPool->idleConnections().forget(mIdle);
    }
    Connection* connection = nullptr;
    {
        MutexLock lock(mLock);
        connection = mConnection;
        mConnection = nullptr;
    }
    delete connection;
    // Once marked finished, the object may be deleted at any time (it may
    // run on a thread that is not its own): nothing of it is used after.
    ServerThreadPool* pool = mPool;
    mFinished.store(true, std::memory_order_release);
    if (pool != nullptr) {
        pool->threadFinished();
    }
}

void ServerThread::stopIfServing()
{
    MutexLock lock(mLock);
    if (mConnection != nullptr) {
        stop();
    }
}

bool ServerThread::isFinished() const
{
    return mFinished.load(std::memory_order_acquire);
}

void ServerThread::setPool(ServerThreadPool* pool)
{
    mPool = pool;
}

bool ServerThread::awaitRequest(int32_t limitMs, bool buffered)
{
    if (mPool == nullptr) {
        return true;
    }
    if (mResumed) {
        // Served again as bytes came in: receiving, its wait counted from
        // where it began.
        mResumed = false;
        return true;
    }
    mPool->awaitRequest(mIdle, *mConnection, limitMs);
    const int descriptor = mConnection->pollDescriptor();
    if (buffered || descriptor < 0) {
        return true;
    }
    // Bytes (or the client's close) that are here already are served on:
    // parking them would cost two hand-overs for nothing.
    harvox::platform::WaitItem item{descriptor, harvox::platform::kWaitReadable | harvox::platform::kWaitHangup, 0};
    if (harvox::platform::waitForAny(&item, 1, 0) != 0) {
        return true;
    }
    mParking = true;
    return false;
}

bool ServerThread::requestComingIn(int32_t limitMs)
{
    return mPool == nullptr || mPool->requestComingIn(mIdle, limitMs);
}

bool ServerThread::requestArrived()
{
    return mPool == nullptr || mPool->idleConnections().markBusy(mIdle);
}

bool ServerThread::isClosingAsIdle()
{
    return mPool != nullptr && mPool->idleConnections().isClosing(mIdle);
}

bool ServerThread::wasCut()
{
    return mPool != nullptr && mPool->idleConnections().wasCut(mIdle);
}

Connection* ServerThread::getServedConnection() const
{
    return mConnection;
}

}  // namespace de::quorvel::nubex
