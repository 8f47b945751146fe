#include "paddriver/protocol/device/pending_messages.h"

#include <algorithm>

#include "foundation/base/thread.h"
#include "platform/threads/ticks.h"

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
    Entry& entry = mEntries[id];
    if (entry.count <= 0 && !entry.late) {
        entry.askedAt = mClock();
    }
    ++entry.count;
}

PendingMessages::Outcome PendingMessages::take(int8_t id, int& count, bool all, uint32_t* late)
{
    std::lock_guard<std::mutex> lock(mLock);
    mLastAnswer = mClock();
    mAnswered = true;
    const auto found = mEntries.find(id);
    if (found == mEntries.end()) {
        count = 0;
        return UnknownId;
    }
    Entry& entry = found->second;
    count = entry.count;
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
}

void PendingMessages::forget(int8_t id, bool late)
{
    std::lock_guard<std::mutex> lock(mLock);
    Entry& entry = mEntries[id];
    entry.count = 0;
    entry.late = late;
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
    const uint32_t from = mAnswered && static_cast<int32_t>(mLastAnswer - since) > 0 ? mLastAnswer : since;
    return mClock() - from;
}

void PendingMessages::clear()
{
    std::lock_guard<std::mutex> lock(mLock);
    mEntries.clear();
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

void PendingMessages::counts(int8_t id, int& own, long& total)
{
    std::lock_guard<std::mutex> lock(mLock);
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
        counts(id, own, total);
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
        sleep(kPollMs);
        const int limit = timeout.load();
        waited = mClock() - start;
        if ((limit > 0 && waited >= static_cast<uint32_t>(limit)) || (within > 0 && mClock() - begun >= within) ||
            cutShort()) {
            return false;
        }
    }
}

bool PendingMessages::waitUntil(const std::function<bool()>& done, uint32_t within)
{
    const uint32_t begun = mClock();
    while (!done()) {
        if (mClock() - begun >= within || cutShort()) {
            return false;
        }
        sleep(kPollMs);
    }
    return true;
}

void PendingMessages::sleep(int milliseconds) const
{
    const uint32_t left = untilBound();
    if (milliseconds > 0 && left > 0) {
        mSleep(static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(milliseconds), left)));
    }
}

PendingMessages::Bound PendingMessages::bound() const
{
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
    if (notAfter.set && static_cast<int32_t>(notAfter.at - at) < 0) {
        return notAfter;
    }
    return Bound{true, at};
}

uint32_t PendingMessages::untilBound() const
{
    const Bound current = bound();
    if (!current.set) {
        return kNoBound;
    }
    const int32_t left = static_cast<int32_t>(current.at - mClock());
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

bool PendingMessages::cutShort() const
{
    return untilBound() == 0;
}
