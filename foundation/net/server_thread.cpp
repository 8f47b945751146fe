#include "foundation/net/server_thread.h"

#include "foundation/net/server_thread_pool.h"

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
    }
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

void ServerThread::awaitRequest(int32_t limitMs)
{
    if (mPool != nullptr) {
        mPool->awaitRequest(mIdle, *mConnection, limitMs);
    }
}

bool ServerThread::requestComingIn()
{
    return mPool == nullptr || mPool->idleConnections().markReceiving(mIdle);
}

bool ServerThread::requestArrived()
{
    return mPool == nullptr || mPool->idleConnections().markBusy(mIdle);
}

bool ServerThread::isClosingAsIdle()
{
    return mPool != nullptr && mPool->idleConnections().isClosing(mIdle);
}

Connection* ServerThread::getServedConnection() const
{
    return mConnection;
}

}  // namespace de::quorvel::nubex
