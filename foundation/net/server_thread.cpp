#include "foundation/net/server_thread.h"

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

Connection* ServerThread::getServedConnection() const
{
    return mConnection;
}

}  // namespace de::quorvel::nubex
