// The accept loop of a ServerThreadPool and the threads that serve.
//
// A few accepting threads (kAccepting) wait for clients at once; the one
// that gets a client admits him (a place within the bound for his user)
// and hands the connection to the serving set, and waits for the next.
// It serves nothing itself: no request, however long it takes, holds up
// the clients behind it in the listening queue.
//
// The serving set is fixed: a few threads per processor the process may
// run on (kServingPerProcessor), started with the loop before its
// accepting threads, and kept. Its threads never block on the session (a
// request that must wait for a turn is suspended, and joins the ready
// connections once the turn is its: resume) nor on what a user controls
// (work that blocks by its nature is BlockingWork: its thread leaves the
// set meanwhile and one is started in its place, and it ends once it is
// back and the set is full again). So the service's threads do not grow
// with waiting requests, and no more of them are runnable than the set.
//
// Each thread of the set owns a readiness set (ServingSlot), over which
// the parked connections are spread in turn. A thread of the set, whenever
// it is free: takes a ready connection (a new client, a turn that came,
// reports taken up from a set whose thread is away), the turns that came
// first and the rest in turn by user (FairQueue); otherwise waits in its
// readiness set (a thread that owns none takes one nobody owns); otherwise
// waits as a spare. Woken in its set, it takes up to kReportsPerTurn
// reports at once and serves them in turn, each turn that came before the
// next: it serves several requests in a row, each without a hand-over or
// a wake, as each connection's next request finds the thread that served
// the last one. A new client or a turn that came wakes a spare, or a
// thread that waits in its set; only a serving thread that lets go of a
// connection whose turn came before it did takes it itself, on its way
// back: nothing is woken for it.
//
// Fair turns. A thread serves a connection for a share (kRequestsInARow
// requests or kServingSlice, whichever is first), then puts it behind the
// ready connections when its next request is in hand (putBehind), as an
// event-driven server posts a pipelined request's event instead of serving
// it in a row. Reports that a thread takes from its set while connections
// are ready already join those rather than being served first, and a set
// whose thread stays with the ready connections is taken up by the
// undertaker (below). So one user's pipelined requests, however many
// connections carry them, never keep the set from another user's ready
// request: a new client waits for one take per other user with ready
// work, and a turn in a set lasts kReportsPerTurn shares at most.
//
// The undertaker looks at the ready connections and at the sets every
// kReadyLook while there are any ready or a set's thread is away from it
// (watchReady). A thread that takes reports wakes it for that only when it
// does not look already and the sets watch connections beside those the
// thread took (one connection's requests wake nothing): nothing can wait
// for a thread that has every watched connection in hand. A set
// whose thread has not been back in it for a whole look (held by work not
// known to block, or slowed by a loaded machine), or that nobody owns (its
// thread went into blocking work), is taken up: what its thread took and
// has not served, and what the set reports, join the ready connections.
// When none was taken for a whole look it calls a free thread as for a new
// client; with none free, no thread of the set running or waiting for a
// processor (they are all held by work not known to block, not slowed by a
// loaded machine) and none being started, it starts a thread beyond the
// set, which ends once no work came for a while (kSpareWaitBeyond). No
// thread is started under a lock.
//
// A thread that goes on with other work keeps what its thread-local state
// holds (its hidden windows): as a thread that serves several requests of
// one kept-alive connection does.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <string>
#include <vector>

#include "foundation/net/pool_thread.h"
#include "foundation/net/server_thread_pool.h"
#include "platform/threads/processors.h"
#include "platform/threads/thread.h"

namespace de::quorvel::nubex {

namespace {

// How long a thread waits in its readiness set for nothing before it
// looks for other work (tests shorten it).
constexpr std::chrono::milliseconds kPollWait{2000};
std::atomic<int> gPollWaitMs{static_cast<int>(kPollWait.count())};
// How long a thread beyond the serving set waits for work before it ends.
constexpr std::chrono::milliseconds kSpareWaitBeyond{10000};
std::atomic<int> gSpareWaitBeyondMs{static_cast<int>(kSpareWaitBeyond.count())};
// The reports a thread takes from its readiness set at once, and the
// undertaker at each look while it takes every report of a set.
constexpr size_t kReportsPerTurn = 8;
constexpr size_t kReportsPerWait = 64;
// How often the undertaker looks whether ready connections are taken, and
// whether the threads of the sets are back in them.
constexpr std::chrono::milliseconds kReadyLook{5};

}  // namespace

namespace {

// Sets a pool-wide wait for tests; zero gives back its default.
void setWait(std::atomic<int>& waitMs, std::chrono::milliseconds wait, std::chrono::milliseconds byDefault)
{
    waitMs = static_cast<int>((wait == std::chrono::milliseconds::zero() ? byDefault : wait).count());
}

}  // namespace

void ServerThreadPool::setPollWaitForTesting(std::chrono::milliseconds wait)
{
    setWait(gPollWaitMs, wait, kPollWait);
}

void ServerThreadPool::setSpareWaitBeyondForTesting(std::chrono::milliseconds wait)
{
    setWait(gSpareWaitBeyondMs, wait, kSpareWaitBeyond);
}

int ServerThreadPool::runAcceptLoop(const AcceptOne& acceptOne, const MakeThread& makeThread, size_t maxServing,
                                    const AdmissionPolicy* policy)
{
    {
        std::lock_guard<LoopLock> hold(mLoopLock);
        if (mLoopEnded) {
            return kIoStopped;
        }
        mAcceptOne = acceptOne;
        mMakeThread = makeThread;
        mMaxServing = maxServing;
        mPolicy = policy;
        // The whole set, counted before any client is accepted: a client
        // that comes while its threads are being started waits for them,
        // and calls none beyond the set.
        mTurns.launch(mServingSet);
    }
    // Each thread of the set takes a readiness set of its own. Those that
    // cannot start now are started when work finds the set short
    // (callForReady, blockingBegins); meanwhile the undertaker looks into
    // the sets nobody owns.
    bool serving = false;
    for (size_t thread = 0; thread < mServingSet; ++thread) {
        serving = launchThread(PoolTurn::serve) || serving;
    }
    size_t accepting = 0;
    while (serving && accepting < kAccepting && launchThread(PoolTurn::accept)) {
        ++accepting;
    }
    if (accepting == 0) {
        endAcceptLoop(mStopping.load() ? kIoStopped : kIoError, nullptr);
    }
    std::unique_lock<LoopLock> hold(mLoopLock);
    mLoopChanged.wait(hold, [this] { return mLoopEnded; });
    if (mLoopFailure) {
        std::rethrow_exception(mLoopFailure);
    }
    return mLoopResult;
}

void ServerThreadPool::work()
{
    PoolThread& self = *PoolThread::current();
    std::unique_lock<LoopLock> hold(mLoopLock);
    for (;;) {
        checkTurns();
        if (mLoopEnded) {
            break;
        }
        if (hasReady()) {
            ServedConnection* ready = takeReady();
            hold.unlock();
            tellBrokenTurns();
            serveReady(ready);
            hold.lock();
            continue;
        }
        if (self.slot != nullptr || takeFreeSlot(self)) {
            ServingSlot& slot = *self.slot;
            ++mTurns.polling;
            slot.waiting = true;
            ++slot.turns;
            checkTurns();
            hold.unlock();
            tellBrokenTurns();
            const bool goOn = pollAndServe(slot);
            hold.lock();
            if (!goOn) {
                break;
            }
            continue;
        }
        // Beyond the set (back from blocking work, or started for ready
        // connections nobody took): it waits a while, then ends.
        const bool beyond = mTurns.serving > mServingSet;
        ++mTurns.spare;
        const auto called = [this] { return mTurns.wakes > 0 || mLoopEnded; };
        if (beyond) {
            mWork.wait_for(hold, std::chrono::milliseconds(gSpareWaitBeyondMs.load()), called);
        } else {
            mWork.wait(hold, called);
        }
        if (mTurns.wakes > 0) {
            --mTurns.wakes;  // the waker took it out of mTurns.spare
            continue;
        }
        --mTurns.spare;
        break;  // the loop ended, or no work came for a while
    }
    if (self.slot != nullptr) {
        leaveSlot(self);
    }
    --mTurns.serving;
    checkTurns();
    hold.unlock();
    tellBrokenTurns();
}

void ServerThreadPool::acceptClients()
{
    for (;;) {
        ServedConnection* thread = nullptr;
        int code = kIoError;
        std::exception_ptr failure;
        try {
            // A client that gets no thread (refused) is closed, and the
            // next one accepted.
            Connection* connection = nullptr;
            code = mAcceptOne(connection);
            if (connection != nullptr) {
                thread = admit(connection);
                if (thread == nullptr && !isLoopEnded()) {
                    continue;
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (thread == nullptr) {
            endAcceptLoop(code, failure);
            return;
        }
        handOver(*thread);
    }
}

void ServerThreadPool::handOver(ServedConnection& thread)
{
    CallFor call;
    bool watch = false;
    {
        std::lock_guard<LoopLock> hold(mLoopLock);
        if (mLoopEnded) {
            // Deleted with the rest of the pool's connections.
            return;
        }
        thread.mReadyFor = ServedConnection::ReadyFor::start;
        watch = makeReady(thread);
        call = callForReady();
    }
    carryOut(call);
    if (watch) {
        wakeUndertaker();
    }
}

bool ServerThreadPool::isLoopEnded()
{
    std::lock_guard<LoopLock> hold(mLoopLock);
    return mLoopEnded;
}

bool ServerThreadPool::pollAndServe(ServingSlot& slot)
{
    harvox::platform::ReadinessSet::Report reports[kReportsPerTurn];
    bool woken = false;
    const int count = slot.watch.wait(reports, kReportsPerTurn, gPollWaitMs.load(), &woken);
    // Claimed outside the loop lock: a report of a connection that is
    // served now only tells its thread.
    ServedConnection* reported[kReportsPerTurn];
    size_t claimed = count > 0 ? claimReports(reports, count, reported) : 0;
    bool watch = false;
    {
        std::lock_guard<LoopLock> hold(mLoopLock);
        --mTurns.polling;
        slot.waiting = false;
        ++slot.turns;
        if (mLoopEnded || count < 0) {
            // A connection reported after the end is deleted with the rest.
            return false;
        }
        // Away from its set while it serves: the undertaker looks that it
        // comes back, when the sets watch connections beside those it took
        // (reported meanwhile, they would wait for it). One connection's
        // requests never wake it.
        watch = claimed > 0 && mWatched.load(std::memory_order_relaxed) > claimed && watchFromNow();
        if (claimed > 0 && hasReady()) {
            // Other connections wait for a thread already: those reported
            // join them, and are taken in turn by user with them, rather
            // than served first, in a row; the undertaker looks that they
            // are taken.
            for (size_t i = 0; i < claimed; ++i) {
                mReady.push(reported[i]->user(), reported[i]);
            }
            claimed = 0;
            watch = watchFromNow() || watch;
        }
    }
    if (watch) {
        wakeUndertaker();
    }
    if (claimed == 0) {
        return true;
    }
    if (claimed > 1) {
        std::lock_guard<std::mutex> batch(slot.batchLock);
        slot.batch.insert(slot.batch.end(), reported + 1, reported + claimed);
    }
    const PoolThread& self = *PoolThread::current();
    ServedConnection* next = reported[0];
    do {
        serveReady(next);
        serveTurnsCame();
        // Gone into blocking work, it left the set to another thread.
        next = self.slot == &slot ? slot.takeBatched() : nullptr;
    } while (next != nullptr);
    return true;
}

ServedConnection* ServerThreadPool::ServingSlot::takeBatched()
{
    std::lock_guard<std::mutex> hold(batchLock);
    if (batch.empty()) {
        return nullptr;
    }
    ServedConnection* next = batch.front();
    batch.pop_front();
    return next;
}

void ServerThreadPool::serveTurnsCame()
{
    while (mTurnsWaiting.load(std::memory_order_relaxed) > 0) {
        ServedConnection* turn = nullptr;
        {
            std::lock_guard<LoopLock> hold(mLoopLock);
            if (!mTurnsCame.empty()) {
                turn = takeReady();
            }
        }
        if (turn == nullptr) {
            return;
        }
        serveReady(turn);
    }
}

void ServerThreadPool::readyBatch(ServingSlot& slot)
{
    std::lock_guard<std::mutex> batch(slot.batchLock);
    if (!mLoopEnded) {
        for (ServedConnection* thread : slot.batch) {
            mReady.push(thread->user(), thread);
        }
    }
    slot.batch.clear();
}

void ServerThreadPool::stealSlot(ServingSlot& slot)
{
    readyBatch(slot);
    harvox::platform::ReadinessSet::Report reports[kReportsPerWait];
    ServedConnection* reported[kReportsPerWait];
    for (;;) {
        bool woken = false;
        const int found = slot.watch.wait(reports, kReportsPerWait, 0, &woken);
        if (found <= 0) {
            return;
        }
        const size_t claimed = claimReports(reports, found, reported);
        for (size_t i = 0; i < claimed; ++i) {
            mReady.push(reported[i]->user(), reported[i]);
        }
    }
}

ServedConnection* ServerThreadPool::takeReady()
{
    if (mLoopEnded || !hasReady()) {
        return nullptr;
    }
    ++mReadyTaken;
    if (!mTurnsCame.empty()) {
        ServedConnection* turn = mTurnsCame.front();
        mTurnsCame.pop_front();
        mTurnsWaiting.store(mTurnsCame.size(), std::memory_order_relaxed);
        return turn;
    }
    return mReady.take();
}

bool ServerThreadPool::takeFreeSlot(PoolThread& self)
{
    if (mFreeSlots.empty()) {
        return false;
    }
    self.slot = mFreeSlots.back();
    mFreeSlots.pop_back();
    self.slot->owned = true;
    ++mTurns.owners;
    return true;
}

void ServerThreadPool::leaveSlot(PoolThread& self)
{
    ServingSlot& slot = *self.slot;
    self.slot = nullptr;
    slot.owned = false;
    --mTurns.owners;
    mFreeSlots.push_back(&slot);
    // What it took and has not served is another's now.
    readyBatch(slot);
}

int ServerThreadPool::watchReady()
{
    bool stuck = false;
    CallFor call;
    {
        std::lock_guard<LoopLock> hold(mLoopLock);
        if (mLoopEnded) {
            mReadyWatched = false;
            mReadySeen = 0;
            return -1;
        }
        const auto now = std::chrono::steady_clock::now();
        // A set's thread that is away from it now, and neither came back
        // nor left again since the last look, has been away for a whole
        // look: what it took and what its set reports are taken up.
        const bool slotsDue = now - mSlotsLookedAt >= kReadyLook;
        bool allBack = true;
        bool stolen = false;
        for (const std::unique_ptr<ServingSlot>& each : mSlots) {
            ServingSlot& slot = *each;
            if (!slot.owned || (!slot.waiting && slotsDue && slot.turns == slot.turnsSeen)) {
                const size_t before = mReady.size();
                stealSlot(slot);
                stolen = stolen || mReady.size() > before;
            }
            if (slotsDue) {
                slot.turnsSeen = slot.turns;
            }
            allBack = allBack && slot.owned && slot.waiting;
        }
        if (slotsDue) {
            mSlotsLookedAt = now;
        }
        if (!hasReady()) {
            mReadySeen = 0;
            if (allBack) {
                mReadyWatched = false;
                return -1;
            }
            return static_cast<int>(kReadyLook.count());
        }
        if (stolen) {
            call = callForReady();
        }
        if (mReadySeen == 0 || now - mReadyLookedAt >= kReadyLook) {
            // Ready connections, and none taken for a whole look: a free
            // thread is called (a spare, else one that waits in its set:
            // the thread that gave a turn may be held since); with none, the
            // set's threads are all held by work not known to block, and one
            // thread is started beyond the set (one a look: no look waits
            // for many to start).
            if (mReadySeen != 0 && mReadyTaken == mReadyTakenSeen) {
                if (call.call == Call::none) {
                    call = callForReady();
                }
                // A serving thread being started takes them once it runs:
                // none is started beside it.
                stuck = call.call == Call::none && mTurns.starting == 0;
            }
            mReadyLookedAt = now;
            mReadyTakenSeen = mReadyTaken;
            mReadySeen = mReady.size() + mTurnsCame.size();
        }
    }
    carryOut(call);
    // Threads of the set that wait for a processor (a loaded machine) are
    // not held: another would only wait beside them.
    if (stuck && !anyServingOnAProcessor()) {
        bool launch = false;
        {
            std::lock_guard<LoopLock> hold(mLoopLock);
            launch = !mLoopEnded;
            mTurns.launch(launch ? 1 : 0);
        }
        if (launch) {
            launchThread(PoolTurn::serve);
        }
    }
    return static_cast<int>(kReadyLook.count());
}

bool ServerThreadPool::claimSpare()
{
    if (mTurns.spare == 0) {
        return false;
    }
    --mTurns.spare;
    ++mTurns.wakes;
    return true;
}

void ServerThreadPool::carryOut(const CallFor& call)
{
    switch (call.call) {
    case Call::spare:
        mWork.notify_one();
        break;
    case Call::poller:
        call.poller->watch.wake();
        break;
    case Call::newThread:
        launchThread(PoolTurn::serve);
        break;
    case Call::none:
        break;
    }
}

ServerThreadPool::CallFor ServerThreadPool::callForReady()
{
    CallFor call;
    if (claimSpare()) {
        call.call = Call::spare;
    } else if (mTurns.polling > 0) {
        // Those waiting in their readiness sets are the free ones: one
        // comes back for it.
        for (const std::unique_ptr<ServingSlot>& slot : mSlots) {
            if (slot->waiting) {
                call.call = Call::poller;
                call.poller = slot.get();
                break;
            }
        }
    } else if (mTurns.serving < mServingSet) {
        mTurns.launch(1);
        call.call = Call::newThread;
    }
    return call;
}

bool ServerThreadPool::anyServingOnAProcessor()
{
    // The ids are taken under the pool lock, the kernel asked outside it:
    // admissions take that lock too.
    std::vector<uint32_t> serving;
    {
        MutexLock lock(mLock);
        for (const PoolThread* thread : mPoolThreads) {
            if (!thread->isServing()) {
                continue;
            }
            const uint32_t id = thread->kernelId();
            if (id == 0) {
                return true;  // started, and waits for a processor to run at all
            }
            serving.push_back(id);
        }
    }
    return std::any_of(serving.begin(), serving.end(), harvox::platform::isThreadRunnable);
}

void ServerThreadPool::blockingBegins()
{
    PoolThread& self = *PoolThread::current();
    self.setBlocking(true);
    CallFor call;
    bool watch = false;
    {
        std::lock_guard<LoopLock> hold(mLoopLock);
        --mTurns.serving;
        ++mTurns.blocking;
        // Its readiness set, and what it took from it and has not served,
        // pass to another thread; the undertaker looks into the set until
        // one owns it.
        const bool hadSlot = self.slot != nullptr;
        if (hadSlot) {
            leaveSlot(self);
            watch = watchFromNow();
        }
        if (!mLoopEnded && mTurns.serving < mServingSet) {
            // Its place in the set is taken at once.
            mTurns.launch(1);
            call.call = Call::newThread;
        } else if (!mLoopEnded && hasReady()) {
            // Beyond the set: a turn it ended before (which it would have
            // taken next) is another's now.
            call = callForReady();
        } else if (!mLoopEnded && hadSlot && claimSpare()) {
            call.call = Call::spare;
        }
        checkTurns();
    }
    tellBrokenTurns();
    carryOut(call);
    if (watch) {
        wakeUndertaker();
    }
}

void ServerThreadPool::blockingEnds()
{
    PoolThread::current()->setBlocking(false);
    {
        std::lock_guard<LoopLock> hold(mLoopLock);
        --mTurns.blocking;
        ++mTurns.serving;
        checkTurns();
    }
    tellBrokenTurns();
}

void ServerThreadPool::checkTurns()
{
    const char* broken = mTurns.broken();
    assert(broken == nullptr);
    if (broken != nullptr && !mTurnsBroke) {
        mTurnsBroke = true;
        mBrokenTurns = broken;
    }
}

void ServerThreadPool::tellBrokenTurns()
{
    // Read without the lock at each change: set once at most.
    if (mBrokenTurns.load(std::memory_order_relaxed) == nullptr) {
        return;
    }
    const char* broken = mBrokenTurns.exchange(nullptr);
    if (broken != nullptr && mLog) {
        const std::string line = std::string("server thread pool: ") + broken;
        mLog(line.c_str());
    }
}

bool ServerThreadPool::launchThread(PoolTurn turn)
{
    // Started under no lock: a system that makes threads slowly (thousands
    // of them, a loaded machine) holds up no other launch, no admission
    // and no reap. The pool's stop waits for the launches under way.
    bool started = false;
    {
        std::lock_guard<std::mutex> hold(mLaunchLock);
        if (!mStopping.load()) {
            ++mLaunching;
            started = true;
        }
    }
    if (started) {
        auto* thread = new PoolThread(*this, turn);
        started = thread->start();
        if (started) {
            MutexLock lock(mLock);
            mPoolThreads.push_back(thread);
        } else {
            delete thread;
        }
        std::lock_guard<std::mutex> hold(mLaunchLock);
        if (--mLaunching == 0) {
            mLaunched.notify_all();
        }
    }
    if (turn != PoolTurn::accept) {
        // Listed now, the undertaker sees it (anyServingOnAProcessor), or
        // it is no longer counted at all.
        std::lock_guard<LoopLock> hold(mLoopLock);
        --mTurns.starting;
        mTurns.serving -= started ? 0 : 1;
    }
    return started;
}

void ServerThreadPool::endAcceptLoop(int code, std::exception_ptr failure)
{
    std::vector<ServedConnection*> turnsCame;
    {
        std::lock_guard<LoopLock> hold(mLoopLock);
        if (mLoopEnded) {
            return;
        }
        mLoopEnded = true;
        mLoopResult = code;
        mLoopFailure = failure;
        // Ready ones are parked still, or new: deleted with the rest. Those
        // whose turn came hold it: they end here, and it passes on.
        turnsCame.assign(mTurnsCame.begin(), mTurnsCame.end());
        mTurnsCame.clear();
        mTurnsWaiting.store(0, std::memory_order_relaxed);
        while (!mReady.empty()) {
            mReady.take();
        }
    }
    for (ServedConnection* thread : turnsCame) {
        thread->finish();
    }
    mLoopChanged.notify_all();
    mWork.notify_all();
    for (const std::unique_ptr<ServingSlot>& slot : mSlots) {
        slot->watch.endWaits();
    }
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
    if (mTable.takePlace(user, mMaxServing, mPolicy) != ConnectionTable::Admission::admitted) {
        delete thread;
        return nullptr;
    }
    mTable.givePlace(thread->mRecord, user, *connection);
    bool taken = false;
    {
        std::lock_guard<LoopLock> hold(mLoopLock);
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
        mTable.forget(thread->mRecord);
        delete thread;
        return nullptr;
    }
    return thread;
}

}  // namespace de::quorvel::nubex
