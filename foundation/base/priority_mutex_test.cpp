// The two entrances of PriorityMutex: who gets the lock next, re-entrance,
// the holder asked to finish while one waits ahead, many threads at both
// entrances at once, no queued waiter passed over by a newcomer, short
// time slices for a waiting thread, and waiters without a thread (also
// under ThreadSanitizer: scripts/tsan-targets).
#include "foundation/base/priority_mutex.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/wait_until.h"
#include "platform/threads/short_slices.h"

namespace {

using de::quorvel::nubex::PriorityMutex;
using de::quorvel::nubex::PriorityMutexLock;
using harvox::platform::currentThreadSlice;
using harvox::testing::waitUntil;

constexpr uint64_t kShortSliceNs = 100000;

// The order in which threads got the lock.
class Turns {
public:
    void take(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mNames.push_back(name);
    }
    std::vector<std::string> names()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mNames;
    }

private:
    std::mutex mLock;
    std::vector<std::string> mNames;
};

bool queuedAre(PriorityMutex& mutex, size_t ahead, size_t ordinary)
{
    const PriorityMutex::Queued queued = mutex.queued();
    return queued.ahead == ahead && queued.ordinary == ordinary;
}

// While the test holds the lock, threads come one after another, each queued
// before the next.
TEST(PriorityMutex, ThoseAheadGoFirstAndEachEntranceKeepsItsOrder)
{
    PriorityMutex mutex;
    Turns turns;
    std::vector<std::thread> threads;
    mutex.lock();
    const auto ordinary = [&](const std::string& name) {
        threads.emplace_back([&mutex, &turns, name] {
            PriorityMutexLock hold(mutex);
            turns.take(name);
        });
    };
    const auto ahead = [&](const std::string& name) {
        threads.emplace_back([&mutex, &turns, name] {
            mutex.lockAhead([] {});
            turns.take(name);
            mutex.unlock();
        });
    };
    size_t ordinaries = 0;
    size_t aheads = 0;
    for (int i = 0; i < 8; ++i) {
        ordinary("ordinary " + std::to_string(i));
        ASSERT_TRUE(waitUntil([&] { return queuedAre(mutex, aheads, ordinaries + 1); }));
        ++ordinaries;
        if (i == 3 || i == 5) {
            ahead("ahead " + std::to_string(i));
            ASSERT_TRUE(waitUntil([&] { return queuedAre(mutex, aheads + 1, ordinaries); }));
            ++aheads;
        }
    }
    mutex.unlock();
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<std::string> expected = {"ahead 3",    "ahead 5",    "ordinary 0", "ordinary 1", "ordinary 2",
                                               "ordinary 3", "ordinary 4", "ordinary 5", "ordinary 6", "ordinary 7"};
    EXPECT_EQ(expected, turns.names());
    EXPECT_TRUE(queuedAre(mutex, 0, 0));
}

// The holder may take the lock again at either entrance, and it passes on
// only when the holder has left it as often as it took it.
TEST(PriorityMutex, TheHolderTakesItAgainAndLeavesItAsOften)
{
    PriorityMutex mutex;
    bool askedTheHolder = false;
    mutex.lock();
    mutex.lockAhead([&] { askedTheHolder = true; });
    mutex.lock();
    std::atomic<bool> got{false};
    std::thread other([&] {
        PriorityMutexLock hold(mutex);
        got = true;
    });
    ASSERT_TRUE(waitUntil([&] { return queuedAre(mutex, 0, 1); }));
    mutex.unlock();
    mutex.unlock();
    EXPECT_TRUE(queuedAre(mutex, 0, 1));
    EXPECT_FALSE(got);
    mutex.unlock();
    other.join();
    EXPECT_TRUE(got);
    EXPECT_FALSE(askedTheHolder);
}

// A thread that waits ahead asks the holder to finish once it is queued;
// ordinary threads that come meanwhile wait behind it. On a free lock it
// asks nobody.
TEST(PriorityMutex, OneWaitingAheadAsksTheHolderToFinish)
{
    PriorityMutex mutex;
    int asked = 0;
    mutex.lockAhead([&] { ++asked; });
    mutex.unlock();
    EXPECT_EQ(0, asked);

    std::atomic<bool> finish{false};
    std::atomic<bool> holding{false};
    Turns turns;
    std::thread holder([&] {
        PriorityMutexLock hold(mutex);
        holding = true;
        while (!finish)
            std::this_thread::yield();
        turns.take("holder");
    });
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }));
    std::thread late;
    mutex.lockAhead([&] {
        ++asked;
        late = std::thread([&] {
            PriorityMutexLock hold(mutex);
            turns.take("late");
        });
        ASSERT_TRUE(waitUntil([&] { return queuedAre(mutex, 1, 1); }));
        finish = true;
    });
    turns.take("ahead");
    mutex.unlock();
    holder.join();
    late.join();
    EXPECT_EQ(1, asked);
    EXPECT_EQ((std::vector<std::string>{"holder", "ahead", "late"}), turns.names());
}

// A question to the holder that throws leaves the caller without the lock
// and the lock whole: the next in turn gets it.
TEST(PriorityMutex, AQuestionThatThrowsPassesTheTurnOn)
{
    PriorityMutex mutex;
    std::atomic<bool> finish{false};
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        PriorityMutexLock hold(mutex);
        holding = true;
        while (!finish)
            std::this_thread::yield();
    });
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }));
    EXPECT_THROW(mutex.lockAhead([&] {
        finish = true;
        throw std::runtime_error("no");
    }),
                 std::runtime_error);
    holder.join();
    EXPECT_TRUE(queuedAre(mutex, 0, 0));
    std::thread other([&] { PriorityMutexLock hold(mutex); });
    other.join();
}

// Threads at both entrances at once: each holds the lock alone.
TEST(PriorityMutex, ManyThreadsAtBothEntrancesHoldItOneAtATime)
{
    PriorityMutex mutex;
    constexpr int kThreads = 16;
    constexpr int kRounds = 500;
    int inside = 0;
    long total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                if ((t + round) % 4 == 0)
                    mutex.lockAhead([] { std::this_thread::yield(); });
                else
                    mutex.lock();
                EXPECT_EQ(0, inside++);
                ++total;
                --inside;
                mutex.unlock();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(static_cast<long>(kThreads) * kRounds, total);
    EXPECT_TRUE(queuedAre(mutex, 0, 0));
}

// 64 threads on two processors take the lock over and over at the entrance
// ahead, each counting as a pass every time another takes the lock while
// it is queued (from the moment it is: whileQueued). In turn, one queued
// waits for the others queued before it at most, never for a newcomer: no
// pass count beyond the threads there are. (A lock that let a newcomer
// take it while a woken waiter was on its way let one wait through
// hundreds of thousands of turns.)
TEST(PriorityMutex, NoQueuedWaiterIsPassedOverOnTwoProcessors)
{
    constexpr int kThreads = 64;
    constexpr int kRounds = 300;
    cpu_set_t two;
    CPU_ZERO(&two);
    cpu_set_t available;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof available, &available));
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &available)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    PriorityMutex mutex;
    // Under the lock: the threads queued now, and each one's passes.
    std::vector<bool> queued(kThreads, false);
    std::vector<long> passes(kThreads, 0);
    // Set from whileQueued, which runs without the lock.
    std::unique_ptr<std::atomic<bool>[]> announced(new std::atomic<bool>[kThreads]);
    for (int t = 0; t < kThreads; ++t)
        announced[t] = false;
    std::atomic<long> worst{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            sched_setaffinity(0, sizeof two, &two);
            for (int round = 0; round < kRounds; ++round) {
                mutex.lockAhead([&] { announced[t] = true; });
                for (int other = 0; other < kThreads; ++other) {
                    if (other != t && announced[other].exchange(false))
                        queued[other] = true;
                    if (other != t && queued[other])
                        ++passes[other];
                }
                announced[t] = false;
                queued[t] = false;
                long mine = passes[t];
                passes[t] = 0;
                long seen = worst.load();
                while (mine > seen && !worst.compare_exchange_weak(seen, mine)) {
                }
                mutex.unlock();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_LE(worst.load(), kThreads);
    EXPECT_TRUE(queuedAre(mutex, 0, 0));
}

// A thread that waits for its turn asks for short time slices, so that it
// runs soon once the lock passes to it (everyone queued behind waits for
// that), and keeps them until it leaves the lock; one that finds the lock
// free asks for nothing.
TEST(PriorityMutex, AWaitingThreadRunsOnShortSlicesUntilItLeaves)
{
    {
        const harvox::platform::ShortSlices probe;
        if (currentThreadSlice() != kShortSliceNs)
            GTEST_SKIP() << "this kernel keeps no slice of an ordinary thread";
    }
    PriorityMutex mutex;
    uint64_t own = 0;
    uint64_t holding = 0;
    uint64_t left = 0;
    uint64_t free = 0;
    mutex.lock();
    std::thread waiting([&] {
        own = currentThreadSlice();
        mutex.lock();
        holding = currentThreadSlice();
        mutex.unlock();
        left = currentThreadSlice();
        PriorityMutexLock hold(mutex);
        free = currentThreadSlice();
    });
    ASSERT_TRUE(waitUntil([&] { return queuedAre(mutex, 0, 1); }));
    mutex.unlock();
    waiting.join();
    EXPECT_EQ(kShortSliceNs, holding);
    EXPECT_EQ(own, left);
    EXPECT_EQ(own, free);
}

// A waiter without a thread: the free lock is its at once; else it is
// queued in turn with the threads, at either entrance, told when the lock
// passes to it, and may give up its place (or a lock passed to it) at any
// time.
TEST(PriorityMutex, AWaiterWithoutAThreadTakesItsTurn)
{
    PriorityMutex mutex;
    Turns turns;
    const auto waiter = [&](const std::string& name) {
        return std::make_unique<PriorityMutex::Waiter>([&turns, name] {
            turns.take(name);
            return true;
        });
    };
    const auto first = waiter("first");
    ASSERT_TRUE(mutex.lockOrQueue(*first, false));
    const auto ordinary = waiter("ordinary");
    EXPECT_FALSE(mutex.lockOrQueue(*ordinary, false));
    std::thread thread([&] {
        PriorityMutexLock hold(mutex);
        turns.take("thread");
    });
    ASSERT_TRUE(waitUntil([&] { return queuedAre(mutex, 0, 2); }));
    const auto ahead = waiter("ahead");
    EXPECT_FALSE(mutex.lockOrQueue(*ahead, true));
    EXPECT_TRUE(turns.names().empty());
    mutex.unlock();  // first's: passes to the one ahead
    EXPECT_EQ(std::vector<std::string>{"ahead"}, turns.names());
    EXPECT_TRUE(mutex.withdraw(*ahead));  // it holds the lock: left here
    mutex.unlock();
    EXPECT_EQ((std::vector<std::string>{"ahead", "ordinary"}), turns.names());
    mutex.unlock();  // ordinary's: the thread's turn
    thread.join();
    EXPECT_EQ((std::vector<std::string>{"ahead", "ordinary", "thread"}), turns.names());

    // A waiter that declines passes the lock on; one that withdraws while
    // queued is never told.
    mutex.lock();
    PriorityMutex::Waiter declining([] { return false; });
    PriorityMutex::Waiter withdrawn([] {
        ADD_FAILURE() << "a withdrawn waiter was told";
        return true;
    });
    EXPECT_FALSE(mutex.lockOrQueue(declining, false));
    EXPECT_FALSE(mutex.lockOrQueue(withdrawn, true));
    EXPECT_FALSE(mutex.withdraw(withdrawn));
    mutex.unlock();
    EXPECT_FALSE(mutex.withdraw(declining));
    EXPECT_TRUE(queuedAre(mutex, 0, 0));
    PriorityMutex::Waiter last([] { return true; });
    EXPECT_TRUE(mutex.lockOrQueue(last, true));
    mutex.unlock();
}

// A waiter without a thread is told its turn once the lock's gate is left,
// however the lock came to it (left by a thread, by a waiter, or declined by
// the waiter before it): what it does then may start a thread that asks the
// lock (taking its gate) and wait for the answer.
TEST(PriorityMutex, AWaiterIsToldOutsideTheGate)
{
    for (const bool afterADecline : {false, true}) {
        SCOPED_TRACE(afterADecline ? "declined before it" : "left by a thread");
        PriorityMutex mutex;
        std::thread asking;
        std::atomic<bool> answered{false};
        std::atomic<bool> toldWithTheGateLeft{false};
        PriorityMutex::Waiter waiter([&] {
            asking = std::thread([&] {
                mutex.queued();
                answered = true;
            });
            toldWithTheGateLeft = waitUntil([&] { return answered.load(); });
            return true;
        });
        PriorityMutex::Waiter declining([] { return false; });
        mutex.lock();
        if (afterADecline) {
            EXPECT_FALSE(mutex.lockOrQueue(declining, false));
        }
        EXPECT_FALSE(mutex.lockOrQueue(waiter, false));
        mutex.unlock();
        asking.join();
        EXPECT_TRUE(toldWithTheGateLeft.load());
        EXPECT_TRUE(mutex.withdraw(waiter));  // it holds the lock: left here
        mutex.unlock();
        EXPECT_TRUE(queuedAre(mutex, 0, 0));
        EXPECT_TRUE(mutex.tryLockFree());
        mutex.unlock();
    }
}

// A free lock taken with no waiter is held until its unlock, which passes
// it to the first queued; a held one is not taken, and nothing is queued.
TEST(PriorityMutex, AFreeLockIsTakenWithoutAWaiterAndPassesOnInTurn)
{
    PriorityMutex mutex;
    Turns turns;
    ASSERT_TRUE(mutex.tryLockFree());
    EXPECT_FALSE(mutex.tryLockFree());
    PriorityMutex::Waiter queued([&turns] {
        turns.take("queued");
        return true;
    });
    EXPECT_FALSE(mutex.lockOrQueue(queued, false));
    EXPECT_TRUE(queuedAre(mutex, 0, 1));
    mutex.unlock();
    EXPECT_EQ(std::vector<std::string>{"queued"}, turns.names());
    EXPECT_FALSE(mutex.tryLockFree());
    mutex.unlock();
    EXPECT_TRUE(mutex.tryLockFree());
    mutex.unlock();
    EXPECT_TRUE(queuedAre(mutex, 0, 0));
}

}  // namespace
