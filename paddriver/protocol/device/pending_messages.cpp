/*
 * Keeps, for each message id, how many requests are unanswered and since when, and lets threads
 * wait for that to change. add raises a count, take lowers it on an answer, expire and forget
 * write requests off. They share mEntries under mLock and go through changed, whose counter shows
 * a waiter what happened before it began to sleep. Waits also end at the bound or when the link is
 * lost, both read without the lock.
 */
#include "paddriver/protocol/device/pending_messages.h"

#include <algorithm>
#include <chrono>

#include "foundation/base/thread.h"
#include "platform/threads/ticks.h"

namespace {

// A wait looks at the clock (its time-out, the bound) at least this often.
constexpr uint32_t kPollMs = 20;

}  // namespace

PendingMessages::PendingMessages() : mClock(harvox::platform::tickCount) {}

PendingMessages::PendingMessages(Clock clock, Sleep sleep) : mClock(std::move(clock)), mSleep(std::move(sleep)) {}

void PendingMessages::add(int8_t id)
{
    std::lock_guard<std::mutex> lock(mLock);
    Entry& entry = mEntries[id];
    // The clock starts with the first open request: adds at 100 and 150 leave askedAt at 100. A
    // late entry keeps its time too, so that take can still tell how late the answer is.
    if (entry.count <= 0 && !entry.late) {
        entry.askedAt = mClock();
    }
    ++entry.count;
    changed();
}

PendingMessages::Outcome PendingMessages::take(int8_t id, int& count, bool all, uint32_t* late)
{
    std::lock_guard<std::mutex> lock(mLock);
    // Noted before the lookup, so an answer with an unknown id also ends the quiet that quietFor
    // measures.
    mLastAnswer = mClock();
    mAnswered = true;
    changed();
    const auto found = mEntries.find(id);
    if (found == mEntries.end()) {
        count = 0;
        return UnknownId;
    }
    Entry& entry = found->second;
    count = entry.count;
    // Asked at 1000, expired, answered at 1700: gives 700, even when expire has already lowered
    // the count to 0.
    if (late != nullptr) {
        *late = entry.late ? mClock() - entry.askedAt : 0;
    }
    if (entry.late) {
        // Answers from now on are measured from now.
        entry.late = false;
        entry.askedAt = mClock();
    }
    if (entry.count <= 0) {
        return CountNotPositive;
    }
    // The caller gets the count from before this answer: 3 is reported, and 2 or, with all, 0
    // remains.
    entry.count = all ? 0 : entry.count - 1;
    return Answered;
}

void PendingMessages::expire(int8_t id, bool drop)
{
    std::lock_guard<std::mutex> lock(mLock);
    Entry& entry = mEntries[id];
    if (drop && entry.count > 0) {
        --entry.count;
    }
    entry.late = true;
    changed();
}

void PendingMessages::forget(int8_t id, bool late)
{
    std::lock_guard<std::mutex> lock(mLock);
    Entry& entry = mEntries[id];
    entry.count = 0;
    entry.late = late;
    changed();
}

int PendingMessages::count(int8_t id)
{
    std::lock_guard<std::mutex> lock(mLock);
    const auto entry = mEntries.find(id);
    return entry == mEntries.end() ? 0 : entry->second.count;
}

uint32_t PendingMessages::quietFor(uint32_t since)
{
    std::lock_guard<std::mutex> lock(mLock);
    // The signed difference orders ticks across the 32-bit wrap: an answer at 0x10 is later than a
    // since of 0xFFFFFFF0, by 32.
    const uint32_t from = mAnswered && static_cast<int32_t>(mLastAnswer - since) > 0 ? mLastAnswer : since;
    return mClock() - from;
}

void PendingMessages::clear()
{
    std::lock_guard<std::mutex> lock(mLock);
    mEntries.clear();
    changed();
}

bool PendingMessages::firstOutstanding(int8_t& id, int& count)
{
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& entry : mEntries) {
        if (entry.second.count != 0) {
            id = entry.first;
            count = entry.second.count;
            return true;
        }
    }
    return false;
}

// The caller must hold mLock, under which awaitChange compares mChanges.
void PendingMessages::changed()
{
    ++mChanges;
    mChanged.notify_all();
}

uint64_t PendingMessages::changes()
{
    std::lock_guard<std::mutex> lock(mLock);
    return mChanges;
}

void PendingMessages::announce()
{
    std::lock_guard<std::mutex> lock(mLock);
    changed();
}

void PendingMessages::counts(int8_t id, int& own, long& total, uint64_t& seen)
{
    std::lock_guard<std::mutex> lock(mLock);
    // Taken under the same lock as the counts, so any later change differs from this number.
    seen = mChanges;
    own = 0;
    total = 0;
    for (const auto& entry : mEntries) {
        total += entry.second.count;
        if (entry.first == id) {
            own = entry.second.count;
        }
    }
}

bool PendingMessages::wait(int8_t id, const std::atomic<int>& timeout, uint32_t& waited, uint32_t within)
{
    const uint32_t begun = mClock();
    uint32_t start = begun;
    bool seen = false;
    long leastTotal = 0;
    for (;;) {
        int own = 0;
        long total = 0;
        uint64_t change = 0;
        counts(id, own, total, change);
        // A new lowest total restarts the time-out, as answers to other ids are progress too. From
        // 5, a fall to 4 restarts it; a rise to 6 and back to 5 does not.
        if (!seen || total < leastTotal) {
            seen = true;
            leastTotal = total;
            start = mClock();
        }
        waited = mClock() - start;
        if (own <= 0) {
            return true;
        }
        if (cutShort()) {
            return false;
        }
        awaitChange(change, static_cast<int>(kPollMs));
        const int limit = timeout.load();
        waited = mClock() - start;
        // The time-out is loaded anew each round, and 0 or less means none; within counts from
        // begun, so progress does not extend it.
        if ((limit > 0 && waited >= static_cast<uint32_t>(limit)) || (within > 0 && mClock() - begun >= within) ||
            cutShort()) {
            return false;
        }
    }
}

bool PendingMessages::waitUntil(const std::function<bool()>& done, uint32_t within)
{
    const uint32_t begun = mClock();
    for (;;) {
        // Read before done runs, so that a change made meanwhile cuts the next wait short.
        const uint64_t seen = changes();
        if (done()) {
            return true;
        }
        const uint32_t passed = mClock() - begun;
        if (passed >= within || cutShort()) {
            return false;
        }
        // passed is below within here, so the difference cannot wrap. With 50 allowed and 45 gone,
        // the wait is 5, not 20.
        awaitChange(seen, static_cast<int>(std::min<uint32_t>(within - passed, kPollMs)));
    }
}

void PendingMessages::sleep(int milliseconds) const
{
    const uint32_t left = untilBound();
    if (milliseconds <= 0 || left == 0) {
        return;
    }
    const int step = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(milliseconds), left));
    if (mSleep) {
        mSleep(step);
    } else {
        de::quorvel::nubex::Thread::sleep(step);
    }
}

void PendingMessages::awaitChange(uint64_t seen, int milliseconds)
{
    const uint32_t left = untilBound();
    if (milliseconds <= 0 || left == 0) {
        return;
    }
    const int step = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(milliseconds), left));
    if (mSleep) {
        mSleep(step);  // the tests' clock: their sleep moves it on
        return;
    }
    std::unique_lock<std::mutex> lock(mLock);
    mChanged.wait_for(lock, std::chrono::milliseconds(step), [&] { return mChanges != seen; });
}

PendingMessages::Bound PendingMessages::bound() const
{
    // Flag and tick share one atomic word, so a reader cannot pair the flag of one bound with the
    // time of another.
    const uint64_t value = mBound.load();
    return Bound{(value & kBoundSet) != 0, static_cast<uint32_t>(value)};
}

void PendingMessages::setBound(const Bound& bound)
{
    mBound.store(bound.set ? kBoundSet | bound.at : 0);
}

PendingMessages::Bound PendingMessages::boundIn(uint32_t milliseconds, const Bound& notAfter) const
{
    const uint32_t at = mClock() + milliseconds;
    // The earlier one wins: at 1000, 500 more gives 1500, but a notAfter of 1200 is returned
    // instead.
    if (notAfter.set && static_cast<int32_t>(notAfter.at - at) < 0) {
        return notAfter;
    }
    return Bound{true, at};
}

void PendingMessages::setLinkLost(bool lost)
{
    std::lock_guard<std::mutex> lock(mLock);
    mLinkLost.store(lost);
    changed();  // the waits under way look again, and end
}

uint32_t PendingMessages::untilBound() const
{
    if (mLinkLost.load()) {
        return 0;
    }
    const Bound current = bound();
    if (!current.set) {
        return kNoBound;
    }
    // Signed because ticks wrap: a bound of 1000 read at 1010 gives -10, reported as 0, which
    // cutShort takes as the end.
    const int32_t left = static_cast<int32_t>(current.at - mClock());
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

bool PendingMessages::cutShort() const
{
    return untilBound() == 0;
}
