/*
 * Counts outstanding messages by id: add raises a count, take lowers or zeroes it, and wait polls
 * until the count for one id is used up or progress stops for too long. The methods that touch the
 * counts hold mLock only briefly; wait sleeps without it, so other threads can call take
 * meanwhile.
 */
#include "paddriver/protocol/pending_messages.h"

#include "foundation/base/thread.h"
#include "platform/ticks.h"

namespace {

constexpr int kPollMs = 20;

}  // namespace

PendingMessages::PendingMessages()
    : PendingMessages(harvox::platform::tickCount, [](int ms) { de::quorvel::nubex::Thread::sleep(ms); })
{
}

PendingMessages::PendingMessages(Clock clock, Sleep sleep) : mClock(std::move(clock)), mSleep(std::move(sleep)) {}

void PendingMessages::add(int8_t id)
{
    std::lock_guard<std::mutex> lock(mLock);
    ++mCounts[id];
}

PendingMessages::Outcome PendingMessages::take(int8_t id, int& count, bool all)
{
    std::lock_guard<std::mutex> lock(mLock);
    const auto entry = mCounts.find(id);
    if (entry == mCounts.end()) {
        count = 0;
        return UnknownId;
    }
    // Reports the count before the deduction, so a caller taking the last message gets 1.
    count = entry->second;
    if (entry->second <= 0) {
        return CountNotPositive;
    }
    entry->second = all ? 0 : entry->second - 1;
    return Answered;
}

int PendingMessages::count(int8_t id)
{
    std::lock_guard<std::mutex> lock(mLock);
    const auto entry = mCounts.find(id);
    return entry == mCounts.end() ? 0 : entry->second;
}

void PendingMessages::clear()
{
    std::lock_guard<std::mutex> lock(mLock);
    mCounts.clear();
}

bool PendingMessages::firstOutstanding(int8_t& id, int& count)
{
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& entry : mCounts) {
        if (entry.second != 0) {
            id = entry.first;
            count = entry.second;
            return true;
        }
    }
    return false;
}

void PendingMessages::counts(int8_t id, int& own, long& total)
{
    std::lock_guard<std::mutex> lock(mLock);
    own = 0;
    total = 0;
    for (const auto& entry : mCounts) {
        total += entry.second;
        if (entry.first == id) {
            own = entry.second;
        }
    }
}

bool PendingMessages::wait(int8_t id, const std::atomic<int>& timeout, uint32_t& waited)
{
    uint32_t start = mClock();
    bool seen = false;
    long leastTotal = 0;
    for (;;) {
        int own = 0;
        long total = 0;
        counts(id, own, total);
        // The time limit restarts whenever the total over all ids reaches a new low, so progress
        // on other messages also extends the wait. With totals 3, 5, 4, 2, the first and last
        // readings restart it.
        if (!seen || total < leastTotal) {
            seen = true;
            leastTotal = total;
            start = mClock();
        }
        waited = mClock() - start;
        if (own <= 0) {
            return true;
        }
        mSleep(kPollMs);
        // Read afresh after each sleep, so a changed timeout affects a wait already running; zero
        // or less means no limit.
        const int limit = timeout.load();
        waited = mClock() - start;
        if (limit > 0 && waited >= static_cast<uint32_t>(limit)) {
            return false;
        }
    }
}
