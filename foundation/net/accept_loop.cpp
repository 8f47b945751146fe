// The accept loop of a ServerThreadPool and the threads that serve.
//
// A few accepting threads (kAccepting) wait for clients at once; the one
// that gets a client admits him (a place within the bound for his user)
// and hands the connection to the serving set, and waits for the next.
// It serves nothing itself: no request, however long it takes, holds up
// the clients behind it in the listening queue.
//
// The serving set is fixed: a few threads per processor the process may
// run on (kServingPerProcessor), started with the loop and
// kept. Its threads never block on the session (a request that must wait
// for a turn is suspended, and joins the ready connections once the turn
// is its: resume) nor on what a user controls (work that blocks by its
// nature is BlockingWork: its thread leaves the set meanwhile and one is
// started in its place, and it ends once it is back and the set is full
// again). So the service's threads do not grow with waiting requests, and
// no more of them are runnable than the set.
//
// A thread of the set, whenever it is free: takes a turn in the readiness
// set of parked connections while no other waits there; otherwise takes a
// ready connection (a new client, a turn that came, bytes that arrived),
// in turn by user (FairQueue); otherwise waits in the readiness set while
// fewer than kPolling do (beyond one, each for kPollWait); otherwise waits
// as a spare. A thread woken in the readiness set takes up to
// kReportsPerTurn reports at once (with no spare at hand, every report
// there): one it serves, the others join the ready connections, which the
// set's threads take as they come back. So a thread serves several
// requests in a row instead of waking another for each: on a loaded
// machine every wake costs a wait for a core. The thread that ends a
// request's turn (the session lock) takes the next waiting request itself
// once it is done: nothing is woken for it.
//
// The undertaker looks at the ready connections every kReadyLook while
// there are any (watchReady): when none was taken for a whole look and no
// thread of the set runs or waits for a processor (they are all held by
// work not known to block, not slowed by a loaded machine) it starts a
// thread beyond the set, which ends once no work came for a while
// (kSpareWaitBeyond). No thread is started under a lock.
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

// Threads that wait in the readiness set at once, when none serves: as
// many requests of parked connections are taken up at once, each without a
// hand-over.
constexpr size_t kPolling = 4;
// How long a thread beyond the first waits in the readiness set for
// nothing before it looks for other work (tests shorten it).
constexpr std::chrono::milliseconds kPollWait{2000};
std::atomic<int> gPollWaitMs{static_cast<int>(kPollWait.count())};
// How long a thread beyond the serving set waits for work before it ends.
constexpr std::chrono::milliseconds kSpareWaitBeyond{10000};
std::atomic<int> gSpareWaitBeyondMs{static_cast<int>(kSpareWaitBeyond.count())};
// The reports a thread takes from the readiness set at once with a spare at
// hand, and with none, at each look while it takes every report there.
constexpr size_t kReportsPerTurn = 8;
constexpr size_t kReportsPerWait = 64;
// How often the undertaker looks whether ready connections are taken.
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
    }
    size_t started = 0;
    while (started < kAccepting && launchThread(PoolTurn::accept)) {
        ++started;
    }
    bool serving = false;
    if (started > 0) {
        {
            // The whole set from the start, one of it in the readiness set.
            std::lock_guard<LoopLock> hold(mLoopLock);
            mTurns.serving += mServingSet;
            ++mTurns.polling;
        }
        serving = launchThread(PoolTurn::poll);
        // Those that cannot start now are started when work finds the set
        // short (handOverPoll, callForReady).
        for (size_t thread = 1; serving && thread < mServingSet; ++thread) {
            launchThread(PoolTurn::none);
        }
    }
    if (!serving) {
        endAcceptLoop(mStopping.load() ? kIoStopped : kIoError, nullptr);
    }
    std::unique_lock<LoopLock> hold(mLoopLock);
    mLoopChanged.wait(hold, [this] { return mLoopEnded; });
    if (mLoopFailure) {
        std::rethrow_exception(mLoopFailure);
    }
    return mLoopResult;
}

void ServerThreadPool::work(PoolTurn turn)
{
    std::unique_lock<LoopLock> hold(mLoopLock);
    // It waited in the readiness set for nothing while others wait there:
    // it waits as a spare.
    bool rest = false;
    for (;;) {
        checkTurns();
        if (turn == PoolTurn::poll) {
            // Counted in mTurns.polling from the moment the turn was taken: the
            // count never lags behind the threads that will wait, so that
            // no more are called than needed.
            hold.unlock();
            tellBrokenTurns();
            const bool goOn = pollAndServe(&rest);
            hold.lock();
            turn = PoolTurn::none;
            if (!goOn) {
                --mTurns.serving;
                return;
            }
        }
        if (mLoopEnded) {
            --mTurns.serving;
            return;
        }
        if (mTurns.pollTurns > 0) {
            // A spare was woken for it; whichever comes first takes it.
            --mTurns.pollTurns;
            turn = PoolTurn::poll;
        } else if (hasReady()) {
            ServedConnection* ready = takeReady();
            // It leaves none waiting in the readiness set: one is called.
            const Call call = mTurns.polling == 0 ? handOverPoll() : Call::none;
            checkTurns();
            hold.unlock();
            tellBrokenTurns();
            carryOut(call, PoolTurn::poll);
            serveReady(ready);
            hold.lock();
        } else if (mTurns.polling == 0 || (mTurns.polling < kPolling && !rest)) {
            // A thread that waited there for nothing, the last one, comes
            // back here too.
            ++mTurns.polling;
            turn = PoolTurn::poll;
        } else if (mTurns.serving > mServingSet) {
            // Beyond the set (back from blocking work, or started for ready
            // connections nobody took): it waits a while, then ends.
            rest = false;
            ++mTurns.spare;
            mWork.wait_for(hold, std::chrono::milliseconds(gSpareWaitBeyondMs.load()),
                           [this] { return mTurns.wakes > 0 || mLoopEnded; });
            if (mTurns.wakes > 0) {
                --mTurns.wakes;  // the waker took it out of mTurns.spare
            } else {
                --mTurns.spare;
                --mTurns.serving;
                return;  // the loop ended, or no work came for a while
            }
        } else {
            rest = false;
            ++mTurns.spare;
            mWork.wait(hold, [this] { return mTurns.wakes > 0 || mLoopEnded; });
            if (mTurns.wakes > 0) {
                --mTurns.wakes;
            } else {
                --mTurns.spare;
                --mTurns.serving;
                return;
            }
        }
    }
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
    Call call = Call::none;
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
    carryOut(call, PoolTurn::none);
    if (watch) {
        wakeUndertaker();
    }
}

bool ServerThreadPool::isLoopEnded()
{
    std::lock_guard<LoopLock> hold(mLoopLock);
    return mLoopEnded;
}

bool ServerThreadPool::pollAndServe(bool* rest)
{
    harvox::platform::ReadinessSet::Report reports[kReportsPerTurn];
    bool woken = false;
    const int count = mWatch.wait(reports, kReportsPerTurn, gPollWaitMs.load(), &woken);
    // Claimed outside the loop lock: a report of a connection that is
    // served now only tells its thread.
    ServedConnection* reported[kReportsPerTurn];
    const size_t claimed = count > 0 ? claimReports(reports, count, reported) : 0;
    ServedConnection* ready = nullptr;
    Call call = Call::none;
    bool watch = false;
    {
        std::lock_guard<LoopLock> hold(mLoopLock);
        // A connection reported after the end is deleted with the rest;
        // beyond one, a thread that waited a while for nothing looks for
        // other work (it is kept as a spare).
        const bool idleTooMany = count == 0 && !woken && mTurns.polling > 1;
        if (mLoopEnded || count < 0) {
            --mTurns.polling;
            return false;
        }
        *rest = idleTooMany;
        if (claimed == 1 && !hasReady() && mTurns.spare > 0) {
            // A spare is at hand for the next report: this one is served
            // at once.
            ready = reported[0];
        } else if (count > 0) {
            // Still counted in the readiness set: no other thread is
            // called to wait there meanwhile.
            gatherReports(reported, claimed, mTurns.spare == 0);
            ready = takeReady();
            watch = hasReady() && !mReadyWatched;
            mReadyWatched = mReadyWatched || watch;
        }
        --mTurns.polling;
        // Handed over in the same hold: the lock is taken once less per
        // request.
        if (ready != nullptr) {
            call = handOverPoll();
        }
    }
    if (watch) {
        wakeUndertaker();
    }
    carryOut(call, PoolTurn::poll);
    if (ready != nullptr) {
        serveReady(ready);
    }
    return true;
}

void ServerThreadPool::gatherReports(ServedConnection** reported, size_t count, bool all)
{
    harvox::platform::ReadinessSet::Report reports[kReportsPerWait];
    ServedConnection* more[kReportsPerWait];
    for (;;) {
        for (size_t i = 0; i < count; ++i) {
            mReady.push(reported[i]->user(), reported[i]);
        }
        if (!all) {
            return;
        }
        bool woken = false;
        const int found = mWatch.wait(reports, kReportsPerWait, 0, &woken);
        if (found <= 0) {
            return;
        }
        reported = more;
        count = claimReports(reports, found, more);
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
        return turn;
    }
    return mReady.take();
}

int ServerThreadPool::watchReady()
{
    bool spare = false;
    bool stuck = false;
    {
        std::lock_guard<LoopLock> hold(mLoopLock);
        if (mLoopEnded) {
            mReadyWatched = false;
            mReadySeen = 0;
            return -1;
        }
        if (mTurns.polling == 0) {
            // Every thread of the set serves: the reports of the readiness
            // set are taken here, or nobody would see them until one is back.
            gatherReports(nullptr, 0, true);
        }
        if (!hasReady()) {
            mReadySeen = 0;
            if (mTurns.polling > 0) {
                mReadyWatched = false;
                return -1;
            }
            return static_cast<int>(kReadyLook.count());
        }
        const auto now = std::chrono::steady_clock::now();
        if (mReadySeen == 0 || now - mReadyLookedAt >= kReadyLook) {
            // Ready connections, and none taken for a whole look: the set's
            // threads are all held by work not known to block. A spare is
            // called, or one thread started beyond the set (one a look: no
            // look waits for many to start).
            if (mReadySeen != 0 && mReadyTaken == mReadyTakenSeen) {
                spare = claimSpare();
                stuck = !spare;
            }
            mReadyLookedAt = now;
            mReadyTakenSeen = mReadyTaken;
            mReadySeen = mReady.size() + mTurnsCame.size();
        }
    }
    if (spare) {
        mWork.notify_one();
    }
    // Threads of the set that wait for a processor (a loaded machine) are
    // not held: another would only wait beside them.
    if (stuck && !anyServingOnAProcessor()) {
        bool launch = false;
        {
            std::lock_guard<LoopLock> hold(mLoopLock);
            launch = !mLoopEnded;
            mTurns.serving += launch ? 1 : 0;
        }
        if (launch) {
            launchThread(PoolTurn::none);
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

void ServerThreadPool::carryOut(Call call, PoolTurn turn)
{
    if (call == Call::spare) {
        mWork.notify_one();
    } else if (call == Call::poller) {
        mWatch.wake();
    } else if (call == Call::undertaker) {
        wakeUndertaker();
    } else if (call == Call::newThread) {
        launchThread(turn);
    }
}

ServerThreadPool::Call ServerThreadPool::handOverPoll()
{
    if (mLoopEnded || mTurns.polling > 0) {
        return Call::none;
    }
    if (claimSpare()) {
        ++mTurns.polling;
        ++mTurns.pollTurns;
        return Call::spare;
    }
    if (mTurns.serving < mServingSet) {
        ++mTurns.polling;
        ++mTurns.serving;
        return Call::newThread;
    }
    // Every thread of the set serves: the first one back waits there, and
    // meanwhile the undertaker looks into the set.
    const bool watch = !mReadyWatched;
    mReadyWatched = true;
    return watch ? Call::undertaker : Call::none;
}

ServerThreadPool::Call ServerThreadPool::callForReady()
{
    if (claimSpare()) {
        return Call::spare;
    }
    if (mTurns.polling > 0) {
        // Those waiting in the readiness set are the free ones: one comes
        // back for it.
        return Call::poller;
    }
    if (mTurns.serving < mServingSet) {
        ++mTurns.serving;
        return Call::newThread;
    }
    return Call::none;
}

bool ServerThreadPool::anyServingOnAProcessor()
{
    // The ids are taken under the pool lock, the kernel asked outside it:
    // admissions take that lock too.
    std::vector<uint32_t> serving;
    {
        MutexLock lock(mLock);
        for (const PoolThread* thread : mPoolThreads) {
            if (const uint32_t id = thread->servingKernelId()) {
                serving.push_back(id);
            }
        }
    }
    return std::any_of(serving.begin(), serving.end(), harvox::platform::isThreadRunnable);
}

void ServerThreadPool::blockingBegins()
{
    PoolThread::current()->setBlocking(true);
    Call call = Call::none;
    {
        std::lock_guard<LoopLock> hold(mLoopLock);
        --mTurns.serving;
        ++mTurns.blocking;
        if (!mLoopEnded && mTurns.serving < mServingSet) {
            // Its place in the set is taken at once; the new one waits in the
            // readiness set when none does.
            ++mTurns.serving;
            call = Call::newThread;
        } else if (!mLoopEnded && hasReady()) {
            // Beyond the set: a turn it ended before (which it would have
            // taken next) is another's now.
            call = callForReady();
        }
        checkTurns();
    }
    tellBrokenTurns();
    carryOut(call, PoolTurn::none);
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
    if (!started && turn != PoolTurn::accept) {
        std::lock_guard<LoopLock> hold(mLoopLock);
        --mTurns.serving;
        if (turn == PoolTurn::poll) {
            --mTurns.polling;
        }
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
        while (!mReady.empty()) {
            mReady.take();
        }
    }
    for (ServedConnection* thread : turnsCame) {
        thread->finish();
    }
    mLoopChanged.notify_all();
    mWork.notify_all();
    mWatch.endWaits();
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
