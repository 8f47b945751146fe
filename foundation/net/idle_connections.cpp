#include "foundation/net/idle_connections.h"

#include <algorithm>

#include "platform/threads/ticks.h"

namespace de::quorvel::nubex {

IdleConnections::IdleConnections() : mLastTicks(harvox::platform::tickCount()) {}

uint64_t IdleConnections::now()
{
    const uint32_t ticks = harvox::platform::tickCount();
    const uint32_t step = ticks - mLastTicks;
    if (static_cast<int32_t>(step) > 0) {
        mNow += step;
        mLastTicks = ticks;
    }
    return mNow;
}

size_t IdleConnections::limitList(int32_t limitMs)
{
    for (size_t i = 0; i < mLimits.size(); ++i) {
        if (mLimits[i].limitMs == limitMs) {
            return i;
        }
    }
    mLimits.push_back(LimitList{limitMs, List{}});
    return mLimits.size() - 1;
}

namespace {

template <typename ListType, typename EntryType, typename LinksType>
void append(ListType& list, EntryType& entry, LinksType EntryType::*links)
{
    (entry.*links).previous = list.tail;
    (entry.*links).next = nullptr;
    if (list.tail != nullptr) {
        (list.tail->*links).next = &entry;
    } else {
        list.head = &entry;
    }
    list.tail = &entry;
}

template <typename ListType, typename EntryType, typename LinksType>
void remove(ListType& list, EntryType& entry, LinksType EntryType::*links)
{
    LinksType& own = entry.*links;
    if (own.previous != nullptr) {
        (own.previous->*links).next = own.next;
    } else {
        list.head = own.next;
    }
    if (own.next != nullptr) {
        (own.next->*links).previous = own.previous;
    } else {
        list.tail = own.previous;
    }
    own = LinksType{};
}

}  // namespace

// Takes an idle entry out of the lists; the caller sets its new state.
void IdleConnections::unlink(Entry& entry)
{
    remove(mAll, entry, &Entry::mAll);
    if (entry.mLimited) {
        remove(mLimits[entry.mLimit].list, entry, &Entry::mOfLimit);
        entry.mLimited = false;
    }
}

void IdleConnections::close(Entry& entry)
{
    unlink(entry);
    entry.mState = Entry::State::closing;
    entry.mClosed = true;
    ++mClosing;
    entry.mConnection->stopReceiving();
}

bool IdleConnections::markIdle(Entry& entry, Connection& connection, int32_t limitMs)
{
    MutexLock lock(mLock);
    entry.mConnection = &connection;
    if (entry.mClosed) {
        if (entry.mState != Entry::State::closing) {
            entry.mState = Entry::State::closing;
            ++mClosing;
        }
        return false;
    }
    if (entry.mState == Entry::State::idle) {
        unlink(entry);
    }
    entry.mState = Entry::State::idle;
    entry.mSince = now();
    append(mAll, entry, &Entry::mAll);
    if (limitMs < 0) {
        return false;
    }
    entry.mLimited = true;
    entry.mLimit = limitList(limitMs);
    append(mLimits[entry.mLimit].list, entry, &Entry::mOfLimit);
    const uint64_t deadline = entry.mSince + static_cast<uint64_t>(limitMs);
    if (deadline >= mWatcherDue) {
        return false;
    }
    mWatcherDue = deadline;
    return true;
}

bool IdleConnections::markBusy(Entry& entry)
{
    MutexLock lock(mLock);
    if (entry.mState == Entry::State::idle) {
        unlink(entry);
    } else if (entry.mState == Entry::State::closing) {
        --mClosing;
    }
    entry.mState = Entry::State::busy;
    return !entry.mClosed;
}

void IdleConnections::forget(Entry& entry)
{
    MutexLock lock(mLock);
    markBusy(entry);
    entry.mConnection = nullptr;
}

bool IdleConnections::isClosing(const Entry& entry)
{
    MutexLock lock(mLock);
    return entry.mState == Entry::State::closing;
}

int IdleConnections::closeExpired()
{
    MutexLock lock(mLock);
    const uint64_t time = now();
    uint64_t next = UINT64_MAX;
    for (LimitList& limit : mLimits) {
        const uint64_t limitMs = static_cast<uint64_t>(limit.limitMs);
        while (limit.list.head != nullptr && limit.list.head->mSince + limitMs <= time) {
            close(*limit.list.head);
        }
        if (limit.list.head != nullptr) {
            next = std::min(next, limit.list.head->mSince + limitMs);
        }
    }
    mWatcherDue = next;
    if (next == UINT64_MAX) {
        return -1;
    }
    // At least a millisecond: a deadline reached in this instant is closed
    // on the next look, not spun on. A limit fits an int.
    return static_cast<int>(std::max<uint64_t>(next - time, 1));
}

void IdleConnections::closeOldest()
{
    MutexLock lock(mLock);
    if (mClosing == 0 && mAll.head != nullptr) {
        close(*mAll.head);
    }
}

}  // namespace de::quorvel::nubex
