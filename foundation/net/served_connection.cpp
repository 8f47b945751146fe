#include "foundation/net/served_connection.h"

#include "foundation/net/server_thread_pool.h"

namespace de::quorvel::nubex {

ServedConnection::ServedConnection(Connection* connection) : mConnection(connection), mPool(nullptr), mFinished(false) {}

ServedConnection::~ServedConnection()
{
    mHandler.reset();
    delete mConnection;
}

void ServedConnection::run()
{
    serveAndEnd(false);
}

void ServedConnection::serveAndEnd(bool resumed)
{
    mShareServed = 0;
    mShareEnds = std::chrono::steady_clock::now() + ServerThreadPool::kServingSlice;
    for (;;) {
        try {
            if (resumed) {
                serveRequestsFrom(true);
            } else {
                serve();
            }
        } catch (...) {
            // A failing connection must never take the server down.
            if (mLeftFor == LeftFor::bytes || mLeftFor == LeftFor::share) {
                mLeftFor = LeftFor::nothing;
            }
        }
        const LeftFor leftFor = mLeftFor;
        mLeftFor = LeftFor::nothing;
        if (leftFor == LeftFor::turn) {
            // The last thing done here too: once its turn has come as well,
            // another thread may go on with it at any time.
            if (mResumeParties.fetch_sub(1) == 1 && !mPool->resume(*this, true)) {
                finish();
            }
            return;
        }
        if (leftFor == LeftFor::nothing) {
            break;
        }
        if (leftFor == LeftFor::bytes) {
            // The last thing done here once parked: the pool may resume or
            // end it on another thread at any time. Its next request, come
            // meanwhile, is served on here within its share.
            const ServerThreadPool::Parking parking = mPool->park(*this);
            if (parking == ServerThreadPool::Parking::parked) {
                return;
            }
            if (parking == ServerThreadPool::Parking::ended) {
                break;
            }
            resumed = true;
            if (!shareUsed()) {
                continue;
            }
        }
        // Its share is used: its next request waits behind the other ready
        // connections, the last thing done with it here.
        if (!mPool->putBehind(*this)) {
            break;
        }
        return;
    }
    finish();
}

void ServedConnection::finish()
{
    if (mClosesAfterAnswer) {
        // Its answer reaches the client before the close, whatever of the
        // client's is unread; the place counts meanwhile.
        mConnection->lingeringClose();
    }
    if (mPool != nullptr) {
        mPool->connectionTable().forget(mRecord);
    }
    // The handler reads and writes through the connection: it goes first.
    mHandler.reset();
    if (mPool != nullptr) {
        mPool->unwatch(*this);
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

void ServedConnection::serveRequests(std::unique_ptr<RequestHandler> handler, const RequestLimits& limits)
{
    mHandler = std::move(handler);
    mLimits = limits;
    serveRequestsFrom(false);
}

void ServedConnection::serveRequestsFrom(bool resumed)
{
    // Resumed, its request is coming in: it waited already.
    for (bool waited = resumed;; waited = false) {
        if (!waited && !awaitRequest()) {
            return;
        }
        const bool goOn = mHandler->serveRequest(*this);
        if (mLeftFor == LeftFor::turn) {
            return;
        }
        if (!goOn) {
            mClosesAfterAnswer = mAnswerWent;
            return;
        }
        ++mShareServed;
    }
}

bool ServedConnection::awaitRequest()
{
    mAnswerWent = false;
    if (mPool == nullptr) {
        return true;
    }
    // A first request is looked for: a client sends it as soon as it has
    // connected, so it is mostly in by the time a serving thread takes the
    // new connection, which serves it instead of parking it for another
    // thread to wake for.
    const int descriptor = mConnection->pollDescriptor();
    const bool buffered = mHandler->hasBuffered();
    if (buffered || descriptor < 0 ||
        (!ConnectionTable::hasAnswered(mRecord) && mConnection->hasUnreadInput())) {
        mPool->awaitRequest(mRecord, *mConnection, waitLimitMs());
        if (buffered && shareUsed()) {
            mLeftFor = LeftFor::share;
            return false;
        }
        return true;
    }
    // A later one is parked (and marked waiting then) without a look into
    // its socket first: bytes that came while it was served were reported
    // (it is served on at once then), and the look would cost a system call
    // at nearly every request (a client's next request comes after it has
    // read the answer).
    mLeftFor = LeftFor::bytes;
    return false;
}

bool ServedConnection::shareUsed() const
{
    return mShareServed >= ServerThreadPool::kRequestsInARow || std::chrono::steady_clock::now() >= mShareEnds;
}

int32_t ServedConnection::waitLimitMs() const
{
    return ConnectionTable::hasAnswered(mRecord) ? mLimits.keepAliveMs : mLimits.firstRequestMs;
}

void ServedConnection::requestBegins()
{
    // Resumed by its bytes, it is marked receiving already, its request's
    // limit stamped.
    if (mPool != nullptr && !ConnectionTable::isReceiving(mRecord)) {
        mPool->requestComingIn(mRecord, mLimits.requestMs);
    }
}

bool ServedConnection::requestComplete()
{
    return mPool == nullptr || mPool->connectionTable().markBusy(mRecord);
}

void ServedConnection::answerSent()
{
    mAnswerWent = true;
    if (mPool != nullptr) {
        mPool->connectionTable().markWriting(mRecord);
    }
}

std::function<bool()> ServedConnection::resumer()
{
    if (mPool == nullptr) {
        return nullptr;
    }
    mResumeParties.store(2);
    return [this] { return mResumeParties.fetch_sub(1) != 1 || mPool->resume(*this, false); };
}

void ServedConnection::suspend()
{
    mLeftFor = LeftFor::turn;
}

bool ServedConnection::peerMayHaveGone()
{
    return mPool == nullptr || !mPool->watchedQuietly(*this);
}

void ServedConnection::stopIfServing()
{
    MutexLock lock(mLock);
    if (mConnection != nullptr) {
        stop();
    }
}

bool ServedConnection::isFinished() const
{
    return mFinished.load(std::memory_order_acquire);
}

void ServedConnection::setPool(ServerThreadPool* pool)
{
    mPool = pool;
}

bool ServedConnection::isClosingAsIdle()
{
    return mPool != nullptr && mPool->connectionTable().isClosing(mRecord);
}

Connection* ServedConnection::getServedConnection() const
{
    return mConnection;
}

}  // namespace de::quorvel::nubex
