#include "foundation/net/server_thread.h"

#include "platform/threads/ticks.h"

namespace de::quorvel::nubex {

ServerThread::ServerThread(Connection* connection)
    : mConnection(connection), mUndertakerSemaphore(nullptr), mFinished(false)
{
}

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
    Connection* connection = nullptr;
    {
        MutexLock lock(mLock);
        connection = mConnection;
        mConnection = nullptr;
    }
    delete connection;
    mFinished.store(true, std::memory_order_release);
    if (mUndertakerSemaphore != nullptr) {
        mUndertakerSemaphore->release();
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

void ServerThread::setUndertakerSemaphore(CountingSemaphore* semaphore)
{
    mUndertakerSemaphore = semaphore;
}

void ServerThread::awaitRequest(int32_t limitMs)
{
    {
        MutexLock lock(mLock);
        if (mActivity == Activity::closedAsIdle) {
            return;
        }
        mActivity = Activity::idle;
        mIdleSince = harvox::platform::tickCount();
        mIdleLimitMs = limitMs;
    }
    if (limitMs >= 0 && mUndertakerSemaphore != nullptr) {
        mUndertakerSemaphore->release();
    }
}

bool ServerThread::requestArrived()
{
    MutexLock lock(mLock);
    if (mActivity == Activity::closedAsIdle) {
        return false;
    }
    mActivity = Activity::busy;
    return true;
}

int64_t ServerThread::idleFor(uint32_t now)
{
    MutexLock lock(mLock);
    return mActivity == Activity::idle && mConnection != nullptr ? int64_t(now - mIdleSince) : -1;
}

int64_t ServerThread::idleLimitIn(uint32_t now)
{
    MutexLock lock(mLock);
    if (mActivity != Activity::idle || mConnection == nullptr || mIdleLimitMs < 0) {
        return -1;
    }
    const uint32_t idle = now - mIdleSince;
    return idle >= uint32_t(mIdleLimitMs) ? 0 : int64_t(uint32_t(mIdleLimitMs) - idle);
}

bool ServerThread::closeIfIdle(uint32_t now, bool expiredOnly)
{
    MutexLock lock(mLock);
    if (mActivity != Activity::idle || mConnection == nullptr ||
        (expiredOnly && (mIdleLimitMs < 0 || now - mIdleSince < uint32_t(mIdleLimitMs)))) {
        return false;
    }
    mActivity = Activity::closedAsIdle;
    mConnection->stop();
    return true;
}

bool ServerThread::isClosingAsIdle()
{
    MutexLock lock(mLock);
    return mActivity == Activity::closedAsIdle && !isFinished();
}

Connection* ServerThread::getServedConnection() const
{
    return mConnection;
}

}  // namespace de::quorvel::nubex
