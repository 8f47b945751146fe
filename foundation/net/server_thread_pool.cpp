#include "foundation/net/server_thread_pool.h"

#include <algorithm>

#include "foundation/base/thread.h"
#include "foundation/net/pool_thread.h"
#include "platform/threads/processors.h"

namespace de::quorvel::nubex {

namespace {

// Moves the threads that are done from threads to done.
template <typename T, typename IsDone>
void takeFinished(std::vector<T*>& threads, std::vector<T*>& done, IsDone isDone)
{
    const auto first = std::stable_partition(threads.begin(), threads.end(), [&](T* thread) { return !isDone(thread); });
    done.assign(first, threads.end());
    threads.erase(first, threads.end());
}

// The earlier of two waits in milliseconds, -1 standing for none.
int earlierWait(int first, int second)
{
    return first < 0 || (second >= 0 && second < first) ? second : first;
}

std::function<void()> gTurnGate;  // setTurnGateForTesting
std::atomic<uint64_t> gUndertakerWakes{0};  // undertakerWakesForTesting

}  // namespace

// Waits for finished connection threads and reaps them, closes the
// connections that stay idle for their limits, and while connections are
// ready for a thread looks that they are taken (watchReady): it sleeps
// until the earliest deadline, and a thread wakes it only when its deadline
// is earlier still, or connections are ready now.
class ServerThreadUndertaker : public Thread {
public:
    explicit ServerThreadUndertaker(ServerThreadPool& pool) : mPool(pool), mEnd(false) {}

    void run() override
    {
        // Until the next idle connection reaches its limit (-1: none waits
        // with one).
        int nextIdleLimit = -1;
        int nextReadyLook = -1;
        harvox::platform::ReadinessSet::Report ready[1];
        for (;;) {
            const int wait = earlierWait(nextIdleLimit, nextReadyLook);
            bool woken = false;
            mPool.mUndertakerWake.wait(ready, 1, wait, &woken);
            if (mEnd.load()) {
                return;
            }
            mPool.reap();
            nextIdleLimit = mPool.mTable.closeExpired();
            nextReadyLook = mPool.watchReady();
        }
    }

    void end()
    {
        mEnd.store(true);
        mPool.wakeUndertaker();
    }

private:
    ServerThreadPool& mPool;
    std::atomic<bool> mEnd;
};

size_t ServerThreadPool::servingSetSize()
{
    const size_t wanted = kServingPerProcessor * harvox::platform::usableProcessors();
    return std::min(std::max(wanted, kServingLeast), kServingMost);
}

ServerThreadPool::ServerThreadPool()
    : mUndertaker(nullptr), mStopping(false), mFinished(false), mServingSet(servingSetSize())
{
    for (size_t i = 0; i < mServingSet; ++i) {
        mSlots.push_back(std::make_unique<ServingSlot>());
        mFreeSlots.push_back(mSlots.back().get());
    }
}

ServerThreadPool::~ServerThreadPool()
{
    stop([] {});
}

int ServerThreadPool::startUndertaker()
{
    MutexLock lock(mLock);
    if (mStopping.load()) {
        return kIoStopped;
    }
    const bool setsOpen = std::all_of(mSlots.begin(), mSlots.end(),
                                      [](const std::unique_ptr<ServingSlot>& slot) { return slot->watch.isOpen(); });
    if (!setsOpen || !mUndertakerWake.isOpen()) {
        return kIoError;
    }
    auto* undertaker = new ServerThreadUndertaker(*this);
    if (!undertaker->start()) {
        delete undertaker;
        return kIoError;
    }
    mUndertaker = undertaker;
    return kIoSuccess;
}

bool ServerThreadPool::adopt(ServedConnection* thread)
{
    MutexLock lock(mLock);
    if (mStopping.load()) {
        delete thread;
        return true;
    }
    mThreads.push_back(thread);
    thread->setPool(this);
    if (!thread->start()) {
        mThreads.pop_back();
        delete thread;
        return false;
    }
    return true;
}

void ServerThreadPool::stop(const std::function<void()>& stopAccepting)
{
    mStopping.store(true);
    mTable.stopAdmitting();
    ServerThreadUndertaker* undertaker = nullptr;
    {
        MutexLock lock(mLock);
        undertaker = mUndertaker;
        mUndertaker = nullptr;
    }
    if (undertaker != nullptr) {
        undertaker->end();
        undertaker->join();
        delete undertaker;
    }
    stopAccepting();
    endAcceptLoop(kIoStopped, nullptr);
    std::vector<PoolThread*> poolThreads;
    {
        // No launch begins once stopping: those under way end first.
        std::unique_lock<std::mutex> hold(mLaunchLock);
        mLaunched.wait(hold, [this] { return mLaunching == 0; });
    }
    {
        MutexLock lock(mLock);
        for (ServedConnection* thread : mThreads) {
            thread->stopIfServing();
        }
        poolThreads.swap(mPoolThreads);
    }
    // Outside the lock: one may be on its way to serve a client, which it
    // then refuses. Those that serve return once their client is stopped.
    joinPoolThreads(poolThreads);
    {
        // Parked connections have no thread: they are deleted here with
        // the rest.
        MutexLock lock(mLock);
        for (ServedConnection* thread : mThreads) {
            thread->join();
            delete thread;
        }
        mThreads.clear();
    }
}

void ServerThreadPool::setTurnGateForTesting(std::function<void()> gate)
{
    gTurnGate = std::move(gate);
}

void ServerThreadPool::awaitRequest(ConnectionTable::Entry& entry, Connection& connection, int32_t limitMs)
{
    if (mTable.markIdle(entry, connection, limitMs)) {
        wakeUndertaker();
    }
}

bool ServerThreadPool::requestComingIn(ConnectionTable::Entry& entry, int32_t limitMs)
{
    bool wake = false;
    const bool open = mTable.markReceiving(entry, limitMs, &wake);
    if (wake) {
        wakeUndertaker();
    }
    return open;
}

void ServerThreadPool::threadFinished()
{
    mFinished.store(true);
    wakeUndertaker();
}

uint64_t ServerThreadPool::undertakerWakesForTesting()
{
    return gUndertakerWakes.load();
}

void ServerThreadPool::wakeUndertaker()
{
    gUndertakerWakes.fetch_add(1, std::memory_order_relaxed);
    mUndertakerWake.wake();
}

ServerThreadPool::Parking ServerThreadPool::park(ServedConnection& thread)
{
    if (mStopping.load()) {
        return Parking::ended;
    }
    Connection& connection = *thread.mConnection;
    const int descriptor = connection.pollDescriptor();
    bool reported = false;
    bool wake = false;
    const bool parked = mTable.park(thread.mRecord, connection, thread.waitLimitMs(), &wake,
                                    [&] { return letGo(thread, descriptor, &reported); });
    if (wake) {
        wakeUndertaker();
    }
    if (!parked) {
        return Parking::ended;
    }
    // Unless a report came while it was served, another thread may have it
    // already: it is not touched here then.
    if (!reported || !hasArrived(thread)) {
        return Parking::parked;
    }
    return takeParked(thread) ? Parking::bytesCame : Parking::ended;
}

bool ServerThreadPool::letGo(ServedConnection& thread, int descriptor, bool* reported)
{
    if (thread.mClaim == 0) {
        // Its first park: watched from now on, its own still, in the sets
        // in turn.
        thread.mClaim = mClaims.add(&thread);
        if (thread.mClaim == 0) {
            return false;
        }
        mWatched.fetch_add(1, std::memory_order_relaxed);
        ServingSlot& slot = *mSlots[mNextSlot.fetch_add(1, std::memory_order_relaxed) % mSlots.size()];
        if (!slot.watch.watch(descriptor, thread.mClaim)) {
            return false;
        }
    }
    // What the readiness set reported before and is not read is reported
    // no more: it stays the caller's, to look.
    if (mayHaveUnread(thread)) {
        *reported = true;
        return true;
    }
    *reported = !parkClaim(thread);
    return true;
}

bool ServerThreadPool::hasArrived(ServedConnection& thread)
{
    // A report may be of bytes that its last request took already: with
    // nothing there, it is parked again, unless a report came meanwhile.
    while (!thread.receiveArrived()) {
        if (parkClaim(thread)) {
            return false;
        }
    }
    return true;
}

bool ServerThreadPool::parkClaim(ServedConnection& thread)
{
    const ClaimTable<ServedConnection>::Park park = mClaims.park(thread.mClaim);
    // A report that told its client's end while it was the caller's: the
    // end stays to be read, whatever the receives after it took.
    if (park == ClaimTable<ServedConnection>::Park::reportedEnd) {
        thread.mPeerEnded = true;
    }
    return park == ClaimTable<ServedConnection>::Park::parked;
}

bool ServerThreadPool::takeParked(ServedConnection& thread)
{
    // Receiving from now on: its request's first byte is marked in.
    bool wake = false;
    const bool resumed = mTable.resume(thread.mRecord, thread.mLimits.requestMs, &wake);
    if (wake) {
        wakeUndertaker();
    }
    return resumed;
}

size_t ServerThreadPool::claimReports(const harvox::platform::ReadinessSet::Report* reports, int count,
                                      ServedConnection** reported)
{
    size_t claimed = 0;
    for (int i = 0; i < count; ++i) {
        if (ServedConnection* thread = mClaims.claim(reports[i].token, reports[i].peerEnded)) {
            // Its own from now on: no later report tells that its peer's end
            // came, which stays to be read.
            thread->mPeerEnded = thread->mPeerEnded || reports[i].peerEnded;
            reported[claimed++] = thread;
        }
    }
    return claimed;
}

void ServerThreadPool::unwatch(ServedConnection& thread)
{
    if (thread.mClaim != 0) {
        // A report taken before is dropped. The readiness set forgets the
        // descriptor when it is closed: it is not told here, for the handler
        // may have closed it already, and its number may be a new
        // connection's now (whose reports carry that one's token).
        mClaims.remove(thread.mClaim);
        thread.mClaim = 0;
        mWatched.fetch_sub(1, std::memory_order_relaxed);
    }
}

bool ServerThreadPool::mayHaveUnread(const ServedConnection& thread)
{
    return thread.mPeerEnded || !thread.mConnection->receivedToTheEnd();
}

bool ServerThreadPool::watchedQuietly(ServedConnection& thread)
{
    return thread.mClaim != 0 && !mayHaveUnread(thread) && !mClaims.reported(thread.mClaim);
}

void ServerThreadPool::serveReady(ServedConnection* thread)
{
    switch (thread->mReadyFor) {
    case ServedConnection::ReadyFor::start:
        thread->mReadyFor = ServedConnection::ReadyFor::bytes;
        thread->run();
        return;
    case ServedConnection::ReadyFor::turn:
        // Its request's turn came: it goes on with it. Its lock may be held
        // by a stop that waits for the very turn it holds now.
        if (gTurnGate) {
            gTurnGate();
        }
        thread->mReadyFor = ServedConnection::ReadyFor::bytes;
        thread->serveAndEnd(true);
        return;
    case ServedConnection::ReadyFor::more:
        // Put behind the others after its share: its next request is in
        // hand, and its loop goes on at it.
        thread->mReadyFor = ServedConnection::ReadyFor::bytes;
        thread->serveAndEnd(true);
        return;
    case ServedConnection::ReadyFor::bytes:
        break;
    }
    if (!hasArrived(*thread)) {
        return;
    }
    if (takeParked(*thread)) {
        // Its loop goes on at the request, on this thread.
        thread->serveAndEnd(true);
        return;
    }
    thread->finish();
}

bool ServerThreadPool::resume(ServedConnection& thread, bool lettingGo)
{
    // A serving thread that lets go of the connection after its turn came
    // goes back to the ready connections at once, and takes it there:
    // nothing is woken for it. Any other (a thread that gives the turn on
    // its way through a request of its own, which may last, or one that is
    // not the pool's) calls a thread for it.
    const bool takenByThisThread = lettingGo && BlockingWork::servesFor(this);
    CallFor call;
    bool watch = false;
    {
        std::lock_guard<LoopLock> hold(mLoopLock);
        if (mLoopEnded) {
            return false;
        }
        thread.mReadyFor = ServedConnection::ReadyFor::turn;
        watch = makeReady(thread);
        if (!takenByThisThread) {
            call = callForReady();
        }
    }
    carryOut(call);
    if (watch) {
        wakeUndertaker();
    }
    return true;
}

bool ServerThreadPool::putBehind(ServedConnection& thread)
{
    bool watch = false;
    {
        std::lock_guard<LoopLock> hold(mLoopLock);
        if (mLoopEnded) {
            return false;
        }
        thread.mReadyFor = ServedConnection::ReadyFor::more;
        watch = makeReady(thread);
    }
    if (watch) {
        wakeUndertaker();
    }
    return true;
}

bool ServerThreadPool::makeReady(ServedConnection& thread)
{
    if (thread.mReadyFor == ServedConnection::ReadyFor::turn) {
        mTurnsCame.push_back(&thread);
        mTurnsWaiting.store(mTurnsCame.size(), std::memory_order_relaxed);
    } else {
        mReady.push(thread.user(), &thread);
    }
    return watchFromNow();
}

bool ServerThreadPool::watchFromNow()
{
    const bool watch = !mReadyWatched;
    mReadyWatched = true;
    return watch;
}

bool ServerThreadPool::reap()
{
    if (!mFinished.exchange(false)) {
        return false;
    }
    // Taken out of the list under the lock, joined outside it: a finished
    // thread may still be on its way out, and a new connection's thread must
    // not wait for that to be adopted.
    std::vector<ServedConnection*> finished;
    std::vector<PoolThread*> poolThreads;
    {
        MutexLock lock(mLock);
        if (mStopping.load()) {
            return false;
        }
        takeFinished(mThreads, finished, [](ServedConnection* thread) { return thread->isFinished(); });
        takeFinished(mPoolThreads, poolThreads, [](PoolThread* thread) { return thread->isDone(); });
    }
    for (ServedConnection* thread : finished) {
        thread->join();
        delete thread;
    }
    joinPoolThreads(poolThreads);
    return !finished.empty();
}

}  // namespace de::quorvel::nubex
