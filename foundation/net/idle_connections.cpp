/*
 * Counts places per user and threads each waiting entry into intrusive lists, all under mLock. A
 * client passes takePlace, its entry gets the place by givePlace, then goes through markIdle,
 * markReceiving and markBusy for each request until forget returns the place. Both takePlace and
 * closeExpired close entries from the heads of those lists. Closing only marks an entry and stops
 * its input: the place stays in mPlaces, and is counted in mFreeing as well, until forget.
 */
#include "foundation/net/idle_connections.h"

#include <algorithm>

#include "platform/net/socket.h"
#include "platform/threads/ticks.h"

namespace de::quorvel::nubex {

IdleConnections::IdleConnections() : mLastTicks(harvox::platform::tickCount()) {}

// The unsigned difference survives the wrap of the count: from 0xFFFFFFF0 to 0x10 is a step of 32.
// A count behind the last one gives a negative step and leaves both members alone, so mNow never
// falls and the lists stay in order of mSince.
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

// Entries keep the index, not a pointer, because push_back may move the vector's elements. Lists
// are never removed, so an index stays valid.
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

// Adding at the tail keeps the entry waiting longest at the head, where victimFor and closeExpired
// look.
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

// The entry must be in this very list: one with null links that is not in it would pass for its
// only member, and head and tail would both be cleared.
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

void IdleConnections::leaveUserList(Entry& entry)
{
    const auto user = mUsers.find(entry.mUser);
    remove(user->second.idle, entry, &Entry::mOfUser);
    // The record goes only when it holds neither places nor idle entries. An entry without a place
    // can still be idle, so a count of 0 alone is not enough.
    if (user->second.places == 0 && user->second.idle.head == nullptr) {
        mUsers.erase(user);
    }
}

// Takes an idle or receiving entry out of its lists; the caller sets its
// new state.
void IdleConnections::unlink(Entry& entry)
{
    if (entry.mState == Entry::State::idle || entry.mState == Entry::State::parked) {
        leaveUserList(entry);
    }
    // A receiving entry has left its user's list but may still be in a limit's list, so this is
    // tested apart from the state.
    if (entry.mLimited) {
        remove(mLimits[entry.mLimit].list, entry, &Entry::mOfLimit);
        entry.mLimited = false;
    }
}

void IdleConnections::close(Entry& entry)
{
    // Read before the state changes, since it decides below how the wait is ended.
    const bool parked = entry.mState == Entry::State::parked;
    unlink(entry);
    entry.mState = Entry::State::closing;
    entry.mClosed = true;
    // Counted once per entry: close takes it out of its lists, and markIdle never lists a closed
    // one again. forget takes the count back.
    if (entry.mPlaced) {
        ++mFreeing;
    }
    if (parked) {
        // Its socket wakes the readiness set, which reports it just once:
        // it was armed when it was parked, and only this report, or one of
        // bytes that came first, disarms it.
        harvox::platform::shutdownReceiving(entry.mConnection->pollDescriptor());
    } else {
        entry.mConnection->stopReceiving();
    }
}

size_t IdleConnections::placesOf(uint32_t user) const
{
    const auto places = mUsers.find(user);
    return places != mUsers.end() ? places->second.places : 0;
}

// Strictly fewer: if equal counts held a client back too, two waiting users with the same number
// of places would block each other for good.
bool IdleConnections::fewerWait(uint32_t user) const
{
    const size_t own = placesOf(user);
    for (const auto& [waiter, count] : mWaitingUsers) {
        if (waiter != user && placesOf(waiter) < own) {
            return true;
        }
    }
    return false;
}

// Counts the users who share the bound, then picks by the asking user's own standing: at his share
// only his own oldest idle connection will do, below it another user's. Null with refused false
// means that the client may wait.
IdleConnections::Entry* IdleConnections::victimFor(uint32_t user, size_t bound, bool* refused)
{
    size_t holders = 0;
    bool othersHold = false;
    for (const auto& [holder, places] : mUsers) {
        if (places.places > 0 || mWaitingUsers.count(holder) != 0) {
            ++holders;
            othersHold = othersHold || holder != user;
        }
    }
    // Waiting users with no record in mUsers, whom the loop above could not see.
    for (const auto& [waiter, count] : mWaitingUsers) {
        if (mUsers.count(waiter) == 0) {
            ++holders;
            othersHold = othersHold || waiter != user;
        }
    }
    const auto own = mUsers.find(user);
    const size_t ownPlaces = own != mUsers.end() ? own->second.places : 0;
    // The newcomer himself, if not counted yet; this also keeps holders above 0 for the division.
    if (ownPlaces == 0 && mWaitingUsers.count(user) == 0) {
        ++holders;
    }
    // A bound of 10 among 3 users gives 3 each; a bound of 2 among 5 would give 0 and is raised to
    // 1.
    const size_t share = std::max<size_t>(bound / holders, 1);
    *refused = false;
    if (ownPlaces >= share) {
        if (own != mUsers.end() && own->second.idle.head != nullptr) {
            return own->second.idle.head;
        }
        *refused = othersHold;
        return nullptr;
    }
    // The user most over his share who has an idle connection gives it up.
    UserPlaces* most = nullptr;
    // With a bound of 10, a user holding 8 and a newcomer with none, the share is 5 and the first
    // user gives up his oldest idle connection. On equal counts the lower user number is kept.
    for (auto& [holder, places] : mUsers) {
        if (places.places > share && places.idle.head != nullptr && (most == nullptr || places.places > most->places)) {
            most = &places;
        }
    }
    return most != nullptr ? most->idle.head : nullptr;
}

IdleConnections::Admission IdleConnections::takePlace(uint32_t user, size_t bound, bool mayWait)
{
    std::unique_lock<std::mutex> lock(mLock);
    bool waited = false;
    Admission outcome = Admission::admitted;
    for (;;) {
        if (mStopped) {
            outcome = Admission::stopped;
            break;
        }
        // Closed connections do not count here. At a bound of 100 with 100 places, closing one
        // makes this 99, and the newcomer brings mPlaces to 101 until the closed one is forgotten.
        const size_t inUse = mPlaces - mFreeing;
        if (bound == 0 || (inUse < bound && mFreeing <= kFreeingPlaces && !fewerWait(user))) {
            break;
        }
        if (inUse >= bound) {
            bool refused = false;
            if (Entry* victim = victimFor(user, bound, &refused)) {
                // The next round counts again: there is room now, but too many closed places or a
                // waiting user with fewer can still hold this client back.
                close(*victim);
                continue;
            }
            if (refused) {
                outcome = Admission::refused;
                break;
            }
        }
        if (!mayWait) {
            outcome = Admission::full;
            break;
        }
        // Counted once for the whole call, also while awake between waits, so that shares and
        // fewerWait go on seeing this client; mWaiting covers the wait itself only.
        if (!waited) {
            waited = true;
            ++mWaitingUsers[user];
        }
        ++mWaiting;
        mPlaceFreed.wait(lock);
        --mWaiting;
    }
    // Leaving the count can change fewerWait for the others, whatever the outcome was here.
    if (waited) {
        const auto waiter = mWaitingUsers.find(user);
        if (--waiter->second == 0) {
            mWaitingUsers.erase(waiter);
        }
        // Another waiter may be next now.
        if (mWaiting > 0) {
            mPlaceFreed.notify_all();
        }
    }
    if (outcome == Admission::admitted) {
        ++mPlaces;
        ++mUsers[user].places;
    }
    return outcome;
}

// Changes no count, since takePlace has counted the place already. From here forget frees it, so
// leavePlace must not be called for it as well.
void IdleConnections::givePlace(Entry& entry, uint32_t user)
{
    std::lock_guard<std::mutex> lock(mLock);
    entry.mPlaced = true;
    entry.mUser = user;
}

bool IdleConnections::freePlace(uint32_t user)
{
    --mPlaces;
    const auto places = mUsers.find(user);
    if (--places->second.places == 0 && places->second.idle.head == nullptr) {
        mUsers.erase(places);
    }
    return mWaiting > 0;
}

void IdleConnections::leavePlace(uint32_t user)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mLock);
        wake = freePlace(user);
    }
    if (wake) {
        // All are woken, since only a waiter whom fewerWait lets pass can go on, and a single
        // wake-up might reach another.
        mPlaceFreed.notify_all();
    }
}

void IdleConnections::stopAdmitting()
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Set under the lock, so no client can miss it between its check of mStopped and its wait.
        mStopped = true;
    }
    mPlaceFreed.notify_all();
}

bool IdleConnections::markIdle(Entry& entry, Connection& connection, int32_t limitMs)
{
    std::lock_guard<std::mutex> lock(mLock);
    entry.mConnection = &connection;
    if (entry.mClosed) {
        entry.mState = Entry::State::closing;
        return false;
    }
    // Out of the old lists first: appending a linked entry again would overwrite its links and
    // break the list.
    if (entry.mState == Entry::State::idle || entry.mState == Entry::State::receiving) {
        unlink(entry);
    }
    entry.mState = Entry::State::idle;
    entry.mSince = now();
    append(mUsers[entry.mUser].idle, entry, &Entry::mOfUser);
    if (mWaiting > 0) {
        mPlaceFreed.notify_all();  // a client at the bound may take its place
    }
    if (limitMs < 0) {
        return false;
    }
    entry.mLimited = true;
    entry.mLimit = limitList(limitMs);
    append(mLimits[entry.mLimit].list, entry, &Entry::mOfLimit);
    // Waits begun at 0 with limits 3000 and then 1000 each return true; one begun at 100 with
    // limit 1000 is due at 1100, after the planned 1000, and returns false.
    const uint64_t deadline = entry.mSince + static_cast<uint64_t>(limitMs);
    if (deadline >= mWatcherDue) {
        return false;
    }
    mWatcherDue = deadline;
    return true;
}

bool IdleConnections::markReceiving(Entry& entry)
{
    std::lock_guard<std::mutex> lock(mLock);
    if (entry.mState == Entry::State::idle) {
        // Out of its user's idle list only: its time limit still holds.
        leaveUserList(entry);
        entry.mState = Entry::State::receiving;
    } else if (entry.mState == Entry::State::closing) {
        // The request came in before the close took effect, so it is served, though the result is
        // false.
        entry.mState = Entry::State::busy;
    }
    return !entry.mClosed;
}

void IdleConnections::becomeBusy(Entry& entry)
{
    // A closing entry needs no unlinking, as close has done it.
    if (entry.mState == Entry::State::idle || entry.mState == Entry::State::parked ||
        entry.mState == Entry::State::receiving) {
        unlink(entry);
    }
    entry.mState = Entry::State::busy;
}

bool IdleConnections::markBusy(Entry& entry)
{
    std::lock_guard<std::mutex> lock(mLock);
    becomeBusy(entry);
    return !entry.mClosed;
}

void IdleConnections::forget(Entry& entry)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mLock);
        becomeBusy(entry);
        entry.mConnection = nullptr;
        if (entry.mPlaced) {
            entry.mPlaced = false;
            if (entry.mClosed) {
                --mFreeing;
            }
            wake = freePlace(entry.mUser);
        }
    }
    if (wake) {
        mPlaceFreed.notify_all();
    }
}

bool IdleConnections::park(Entry& entry, const std::function<bool()>& watch)
{
    std::lock_guard<std::mutex> lock(mLock);
    // The state is tested first, so watch is not called for an entry closed meanwhile. A parked
    // entry stays in its lists and can still expire or give up its place.
    if (entry.mState != Entry::State::idle || !watch()) {
        return false;
    }
    entry.mState = Entry::State::parked;
    return true;
}

bool IdleConnections::resume(Entry& entry)
{
    std::lock_guard<std::mutex> lock(mLock);
    if (entry.mState != Entry::State::parked) {
        return false;
    }
    // Only the user's list is left: mSince and the limit's list stay, so the limit still runs from
    // the start of the wait.
    leaveUserList(entry);
    entry.mState = Entry::State::receiving;
    return true;
}

bool IdleConnections::isClosing(const Entry& entry)
{
    std::lock_guard<std::mutex> lock(mLock);
    return entry.mState == Entry::State::closing;
}

int IdleConnections::closeExpired()
{
    std::lock_guard<std::mutex> lock(mLock);
    const uint64_t time = now();
    uint64_t next = UINT64_MAX;
    for (LimitList& limit : mLimits) {
        const uint64_t limitMs = static_cast<uint64_t>(limit.limitMs);
        // Each list is in order of mSince, so the first entry not yet due ends the look. With
        // limit 1000 and entries from 0 and 100, time 1000 closes the first and leaves 100 ms to
        // the next. close removes the head, which moves the loop on.
        while (limit.list.head != nullptr && limit.list.head->mSince + limitMs <= time) {
            close(*limit.list.head);
        }
        if (limit.list.head != nullptr) {
            next = std::min(next, limit.list.head->mSince + limitMs);
        }
    }
    // markIdle compares new deadlines with this to tell whether the watcher must look sooner.
    mWatcherDue = next;
    if (next == UINT64_MAX) {
        return -1;
    }
    // At least a millisecond: a deadline reached in this instant is closed
    // on the next look, not spun on. A limit fits an int.
    return static_cast<int>(std::max<uint64_t>(next - time, 1));
}

}  // namespace de::quorvel::nubex
