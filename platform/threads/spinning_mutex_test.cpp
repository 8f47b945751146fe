// The spinning lock excludes as a lock does, whether a thread gets it on a
// try or sleeps for it: threads that take it at once lose no update of
// what it guards, and a held lock is refused to a try.
#include "platform/threads/spinning_mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace harvox::platform {
namespace {

TEST(SpinningMutex, ThreadsThatTakeItAtOnceLoseNoUpdate)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    SpinningMutex lock;
    // Two fields updated apart: a second holder would see them differ.
    long first = 0;
    long second = 0;
    long torn = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                std::lock_guard<SpinningMutex> hold(lock);
                torn += first != second ? 1 : 0;
                ++first;
                ++second;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, torn);
    EXPECT_EQ(static_cast<long>(kThreads) * kRounds, first);
}

TEST(SpinningMutex, AHeldLockIsRefusedToATry)
{
    SpinningMutex lock;
    lock.lock();
    bool taken = true;
    std::thread other([&] { taken = lock.try_lock(); });
    other.join();
    EXPECT_FALSE(taken);
    lock.unlock();
    ASSERT_TRUE(lock.try_lock());
    lock.unlock();
}

}  // namespace
}  // namespace harvox::platform
