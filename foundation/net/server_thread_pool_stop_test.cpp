// The pool's stop of a connection whose request's turn has just come. The
// connection's stop ends what the turn guards (a capture's end waits for
// the session lock that the request was given), so it waits for the request
// to run with its turn; the pool thread that goes on with the request must
// not wait meanwhile for anything the stop holds (the connection's lock).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "foundation/net/scripted_connection.h"
#include "foundation/net/server_thread_pool.h"
#include "platform/testing/wait_until.h"

namespace de::quorvel::nubex {
namespace {

using harvox::testing::kWaitBound;

// What the test, the connection and the pool's threads share: the
// request's turn (as the session lock passes to a request that waits for
// it), the gate where the pool thread that goes on with it is held, and how
// the connection's stop went. Under its lock, each change announced.
class Stage {
public:
    // Until the condition holds (looked at under the lock), within the bound.
    bool until(const std::function<bool()>& condition, std::chrono::milliseconds bound = kWaitBound)
    {
        return harvox::testing::waitUntil(
            mLock, mChanged,
            [&] {
                std::lock_guard<std::mutex> hold(mLock);
                return condition();
            },
            bound);
    }

    // The request waits for its turn: how the turn goes on with it.
    void waitForTurn(std::function<bool()> resume)
    {
        change([&] { mResume = std::move(resume); });
    }
    bool waiting() const { return static_cast<bool>(mResume); }
    // The request is given its turn (outside the lock: the pool may call
    // the gate on another thread at once).
    bool giveTurn()
    {
        std::function<bool()> resume;
        change([&] {
            resume = mResume;
            mTurnGiven = true;
        });
        return resume();
    }
    // The request ran with its turn and gave it back.
    void endTurn()
    {
        change([&] { mTurnEnded = true; });
    }
    // The connection's stop ends what the turn guards: once given, it waits
    // for the turn to be given back. A stop that would wait for ever gives
    // up at the bound, and that is kept (turnWaitGaveUp), so that the
    // failing case ends and reports.
    void awaitTurnEnd()
    {
        std::unique_lock<std::mutex> hold(mLock);
        mStopWaits = true;
        mChanged.notify_all();
        mTurnWaitGaveUp = !mChanged.wait_for(hold, kWaitBound, [this] { return !mTurnGiven || mTurnEnded; });
    }

    // On the pool thread that goes on with the request: held until the
    // gate opens.
    void holdAtGate()
    {
        std::unique_lock<std::mutex> hold(mLock);
        mAtGate = true;
        mChanged.notify_all();
        mChanged.wait(hold, [this] { return mGateOpen; });
    }
    void openGate()
    {
        change([&] { mGateOpen = true; });
    }

    void stopReturned()
    {
        change([&] { mStopReturned = true; });
    }

    // Read under the lock (in until) or once the threads are joined.
    bool atGate() const { return mAtGate; }
    bool stopWaits() const { return mStopWaits; }
    bool turnEnded() const { return mTurnEnded; }
    bool turnWaitGaveUp() const { return mTurnWaitGaveUp; }
    bool hasStopReturned() const { return mStopReturned; }

private:
    template <typename Change>
    void change(Change&& apply)
    {
        std::lock_guard<std::mutex> hold(mLock);
        apply();
        mChanged.notify_all();
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::function<bool()> mResume;
    bool mTurnGiven = false;
    bool mTurnEnded = false;
    bool mAtGate = false;
    bool mGateOpen = false;
    bool mStopWaits = false;
    bool mTurnWaitGaveUp = false;
    bool mStopReturned = false;
};

// The connection's one request: it waits for its turn with no thread, and
// once the pool goes on with it, it runs and gives the turn back; the
// connection then ends.
class TurnRequest : public RequestHandler {
public:
    explicit TurnRequest(Stage& stage) : mStage(stage) {}

    bool hasBuffered() override { return false; }
    bool serveRequest(RequestReport& report) override
    {
        if (mWaited) {
            mStage.endTurn();
            return false;
        }
        mWaited = true;
        report.requestBegins();
        report.requestComplete();
        mStage.waitForTurn(report.resumer());
        report.suspend();
        return true;
    }

private:
    Stage& mStage;
    bool mWaited = false;
};

class TurnConnection : public ServedConnection {
public:
    TurnConnection(Connection* connection, Stage& stage) : ServedConnection(connection), mStage(stage) {}

    void serve() override { serveRequests(std::make_unique<TurnRequest>(mStage), RequestLimits{}); }
    void stop() override { mStage.awaitTurnEnd(); }

private:
    Stage& mStage;
};

// A pool whose accept loop is given one client by the test, its gate set
// to the stage's for the test's length.
class PoolStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerThreadPool::setTurnGateForTesting([this] { mStage.holdAtGate(); });
        ASSERT_EQ(kIoSuccess, mPool.startUndertaker());
        mLoop = std::thread([this] {
            mLoopResult = mPool.runAcceptLoop([this](Connection*& connection) { return acceptOne(connection); },
                                              [this](Connection* connection) -> ServedConnection* {
                                                  return new TurnConnection(connection, mStage);
                                              },
                                              0, nullptr);
        });
    }

    void TearDown() override
    {
        // Whatever failed, no thread stays at the gate and the pool stops.
        mStage.openGate();
        if (mStopping.joinable()) {
            mStopping.join();
        } else {
            stopPool();
        }
        if (mLoop.joinable()) {
            mLoop.join();
        }
        ServerThreadPool::setTurnGateForTesting(nullptr);
        delete mClient;
    }

    // The client that the accept loop takes next.
    void connect()
    {
        std::lock_guard<std::mutex> hold(mAcceptLock);
        mClient = new testing::ScriptedConnection;
        mAccepted.notify_all();
    }

    void stopPool()
    {
        mPool.stop([this] {
            std::lock_guard<std::mutex> hold(mAcceptLock);
            mAcceptStopped = true;
            mAccepted.notify_all();
        });
    }

    Stage mStage;
    ServerThreadPool mPool;
    std::thread mLoop;
    std::thread mStopping;
    int mLoopResult = kIoError;

private:
    // Waits for the client, until the accepting stops.
    int acceptOne(Connection*& connection)
    {
        std::unique_lock<std::mutex> hold(mAcceptLock);
        mAccepted.wait(hold, [this] { return mClient != nullptr || mAcceptStopped; });
        if (mAcceptStopped) {
            return kIoStopped;
        }
        connection = mClient;
        mClient = nullptr;
        return kIoSuccess;
    }

    std::mutex mAcceptLock;
    std::condition_variable mAccepted;
    testing::ScriptedConnection* mClient = nullptr;
    bool mAcceptStopped = false;
};

// The stop takes the connection's lock and waits in the connection's stop
// for the request's turn to end; only then does the pool thread that took
// the turn go on with it. The request runs, the turn ends, and the stop
// returns.
TEST_F(PoolStop, EndsWhileTheConnectionItStopsGoesOnWithTheTurnItWaitedFor)
{
    connect();
    ASSERT_TRUE(mStage.until([&] { return mStage.waiting(); }));
    ASSERT_TRUE(mStage.giveTurn());
    ASSERT_TRUE(mStage.until([&] { return mStage.atGate(); }));

    mStopping = std::thread([this] {
        stopPool();
        mStage.stopReturned();
    });
    ASSERT_TRUE(mStage.until([&] { return mStage.stopWaits(); }));
    mStage.openGate();

    // A stop that gave up on the turn returns too: twice the bound sees it.
    EXPECT_TRUE(mStage.until([&] { return mStage.hasStopReturned(); }, 2 * kWaitBound));
    mStopping.join();
    EXPECT_TRUE(mStage.turnEnded());
    EXPECT_FALSE(mStage.turnWaitGaveUp()) << "the stop waited for a turn that the pool never went on with";
    mLoop.join();
    EXPECT_EQ(kIoStopped, mLoopResult);
}

}  // namespace
}  // namespace de::quorvel::nubex
