/*
 * Tracks server connections through their states with intrusive lists, so that a state change, a
 * stamp or a removal relinks a few pointers and searches no connections. An entry can sit in two
 * lists at once: one of its user's, by state, from which a victim is picked at the bound, and one
 * of its time limit, from which expiry is read. A connection takes a place (takePlace), binds it
 * to its entry (givePlace), moves between states through enter, and gives all of it up in forget.
 * Closing marks the entry and stops its input; its own thread, or the one that takes its readiness
 * report, ends it later. The lists, the counts and the extended clock share one lock, and the
 * helpers without a lock of their own expect the caller to hold it.
 */
#include "foundation/net/connection_table.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/net/socket.h"
#include "platform/threads/ticks.h"

namespace de::quorvel::nubex {

// The extended clock starts at 0 here and counts from construction, whatever the tick count is at
// that moment.
ConnectionTable::ConnectionTable() : mLastTicks(harvox::platform::tickCount()) {}

void ConnectionTable::setLog(Log log)
{
    // Hold reads mLog after it has released the lock, so setting it while other threads use the
    // table would be a race.
    mLog = std::move(log);
}

// Taken by the methods whose state change can be refused, since refuse only stores its line in
// mFault. The others take a plain lock_guard: the only change they can cause is close's move to
// closing, which is allowed from the states it is made from.
class ConnectionTable::Hold {
public:
    explicit Hold(ConnectionTable& owner) : mOwner(owner), mLock(owner.mLock) {}
    ~Hold()
    {
        // Logged outside the lock, which is innermost: a log takes locks of
        // its own.
        std::string fault;
        if (!mOwner.mFault.empty()) {
            // The swap empties mFault while the lock is still held, so the line is logged once and
            // refuse can store the next.
            fault.swap(mOwner.mFault);
        }
        // Unlocked by hand, so the member's own destructor finds nothing left to release. A
        // caller's return expression has been evaluated by now, still under the lock.
        mLock.unlock();
        if (!fault.empty() && mOwner.mLog) {
            mOwner.mLog(fault.c_str());
        }
    }

private:
    ConnectionTable& mOwner;
    std::unique_lock<harvox::platform::AdaptiveMutex> mLock;
};

uint64_t ConnectionTable::now()
{
    const uint32_t ticks = harvox::platform::tickCount();
    // Unsigned subtraction carries the count over its 32-bit wrap: from 0xFFFFFFF0 to 0x00000010
    // the step is 32. A step of 2^31 or more turns negative in the cast below and is taken as a
    // clock set back, so mNow stays where it is.
    const uint32_t step = ticks - mLastTicks;
    if (static_cast<int32_t>(step) > 0) {
        mNow += step;
        mLastTicks = ticks;
    }
    return mNow;
}

// Hands out an index, not a pointer, because push_back may move the lists. Entries keep that index
// in mLimit, and it stays valid because lists are never removed, even when empty.
size_t ConnectionTable::limitList(int32_t limitMs)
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

// The links argument picks which pair of links is used, mOfUser or mOfLimit, so one entry can be
// in a list of each sort. It must not be in a list through that pair already. Adding at the tail
// keeps the longest-listed entry at the head.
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

// The entry must be in this very list: at either end it is the given list's head or tail that is
// rewritten. A sole entry has both links null, so both branches run and leave the list empty.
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

// An entry without a place has no stored pointer, and the lookup creates its user's record if
// there is none. That is why enter and forget call dropIfEmpty afterwards.
ConnectionTable::UserPlaces& ConnectionTable::placesOf(Entry& entry)
{
    // While it holds a place its user's record stays (it counts the place).
    return entry.mPlaced ? *entry.mPlaces : mUsers[entry.mUser];
}

// The answer follows from mClosed and mState as they are now. To find the list an entry is in,
// call this before changing either.
ConnectionTable::List* ConnectionTable::userList(Entry& entry)
{
    if (entry.mClosed) {
        return nullptr;
    }
    UserPlaces& places = placesOf(entry);
    switch (entry.mState) {
    case State::idle:
    case State::parked:
        return &places.idle;
    case State::receiving:
        return &places.receiving;
    case State::accepted:
    case State::busy:
    case State::writing:
        return &places.busy;
    case State::closing:
        break;
    }
    return nullptr;
}

// A record with closing connections is kept even without places or listed entries, so that the
// later decrement meets the same count and not a fresh zero.
void ConnectionTable::dropIfEmpty(uint32_t user)
{
    const auto places = mUsers.find(user);
    if (places != mUsers.end() && places->second.places == 0 && places->second.closing == 0 &&
        places->second.idle.head == nullptr &&
        places->second.receiving.head == nullptr && places->second.busy.head == nullptr) {
        mUsers.erase(places);
    }
}

bool ConnectionTable::allowed(State from, State to, bool closed)
{
    // No change leads to accepted, which is only an entry's initial state. Closing to closing is
    // refused too, so callers check for it first.
    switch (to) {
    case State::accepted:
        return false;
    case State::idle:
        return from == State::accepted || from == State::writing;
    case State::parked:
        return from == State::idle;
    case State::receiving:
        return from == State::idle || from == State::parked || from == State::receiving;
    case State::busy:
        return from == State::receiving || from == State::closing;
    case State::writing:
        return from == State::busy || from == State::receiving;
    case State::closing:
        return from == State::idle || from == State::parked || from == State::receiving ||
               (closed && (from == State::accepted || from == State::busy || from == State::writing));
    }
    return false;
}

const char* ConnectionTable::nameOf(State state)
{
    switch (state) {
    case State::accepted:
        return "accepted";
    case State::idle:
        return "idle";
    case State::parked:
        return "parked";
    case State::receiving:
        return "receiving";
    case State::busy:
        return "busy";
    case State::writing:
        return "writing";
    case State::closing:
        return "closing";
    }
    return "unknown";
}

void ConnectionTable::refuse(Entry& entry, State state)
{
    // One line is kept at a time. If another entry's line is still waiting, this entry is not
    // marked as faulted, so a later fault of its own can still be logged.
    if (!entry.mFaulted && mFault.empty()) {
        entry.mFaulted = true;
        char line[128];
        snprintf(line, sizeof line, "connection state cannot change from %s to %s: connection closed",
                 nameOf(entry.mState), nameOf(state));
        mFault = line;
    }
    // This leads back into enter, but only with a move to closing from idle, parked or receiving,
    // which is allowed, so the recursion ends there.
    if (!entry.mClosed) {
        close(entry);
    }
}

bool ConnectionTable::enter(Entry& entry, State state)
{
    const State from = entry.mState;
    if (!allowed(from, state, entry.mClosed)) {
        refuse(entry, state);
        return false;
    }
    // The user's closing count follows the state: a closed connection whose request is still
    // served leaves the count on its way to busy and joins it again at its next wait.
    if (from == State::closing) {
        --placesOf(entry).closing;
    }
    if (state == State::closing) {
        ++placesOf(entry).closing;
    }
    // Must be found before mState changes, or it would name the new list and the entry would be
    // unlinked from the wrong one.
    List* const before = entry.mListed ? userList(entry) : nullptr;
    entry.mState = state;
    List* const after = userList(entry);
    // A change within one kind (busy to writing, receiving again once
    // resumed) keeps the entry's place among its user's connections of that
    // kind: nothing is moved, no other entry touched.
    if (before != nullptr && before == after) {
        return true;
    }
    if (before != nullptr) {
        remove(*before, entry, &Entry::mOfUser);
        entry.mListed = false;
    }
    if (after != nullptr) {
        append(*after, entry, &Entry::mOfUser);
        entry.mListed = true;
    }
    // Without a place, placesOf may have just created a record for the counts above. With one, the
    // record counts at least that place and cannot be empty.
    if (!entry.mPlaced) {
        dropIfEmpty(entry.mUser);
    }
    return true;
}

void ConnectionTable::leaveLimit(Entry& entry)
{
    if (entry.mLimited) {
        remove(mLimits[entry.mLimit].list, entry, &Entry::mOfLimit);
        entry.mLimited = false;
    }
}

void ConnectionTable::stamp(Entry& entry, int32_t limitMs)
{
    // Leaving first is required even when the limit stays the same, as append expects an unlinked
    // entry. Since now() never goes back, adding at the tail keeps each list in order of deadline.
    leaveLimit(entry);
    entry.mSince = now();
    entry.mReceived = entry.mConnection != nullptr ? entry.mConnection->receivedOctets() : 0;
    if (limitMs >= 0) {
        entry.mLimited = true;
        entry.mLimit = limitList(limitMs);
        append(mLimits[entry.mLimit].list, entry, &Entry::mOfLimit);
    }
}

// Expects a freshly stamped entry, and lowers mWatcherDue so that later stamps compare with the
// new deadline. With the watcher due at 60000, a stamp at 1000 with limit 5000 gives 6000 and
// true; another at 1200 gives 6200 and false.
bool ConnectionTable::earliest(const Entry& entry)
{
    if (!entry.mLimited) {
        return false;
    }
    const uint64_t deadline = entry.mSince + static_cast<uint64_t>(mLimits[entry.mLimit].limitMs);
    if (deadline >= mWatcherDue) {
        return false;
    }
    mWatcherDue = deadline;
    return true;
}

void ConnectionTable::close(Entry& entry)
{
    const State from = entry.mState;
    leaveLimit(entry);
    // Unlinked before mClosed is set, because userList gives null for a closed entry.
    if (entry.mListed) {
        remove(*userList(entry), entry, &Entry::mOfUser);
        entry.mListed = false;
    }
    entry.mClosed = true;
    // One in hand stays in its state (its request is answered) until it
    // waits again.
    if (from == State::idle || from == State::parked || from == State::receiving) {
        enter(entry, State::closing);
    }
    if (entry.mConnection == nullptr) {
        // Never given its connection (a change outside the table before it).
    } else if (from == State::parked) {
        // Its socket wakes the readiness set, which reports it just once:
        // it was armed when it was parked, and only this report, or one of
        // bytes that came first, disarms it.
        harvox::platform::shutdownReceiving(entry.mConnection->pollDescriptor());
    } else {
        entry.mConnection->stopReceiving();
    }
}

// Oldest means longest in its list, not longest connected: a connection that turns idle again
// joins the tail. An idle one is preferred to a receiving one even if the latter has waited
// longer.
ConnectionTable::Entry* ConnectionTable::oldestOf(UserPlaces& places, unsigned kinds)
{
    const std::pair<List*, unsigned> lists[] = {{&places.idle, AdmissionDecision::kIdle},
                                                {&places.receiving, AdmissionDecision::kReceiving},
                                                {&places.busy, AdmissionDecision::kBusy}};
    for (const auto& [list, kind] : lists) {
        if ((kinds & kind) != 0 && list->head != nullptr) {
            return list->head;
        }
    }
    return nullptr;
}

// Each user's record as the policy sees it, under the lock.
class ConnectionTable::PlacesView : public AdmissionView {
public:
    // Holds a reference to the live records, so it is valid only while the lock is held, as during
    // takePlace's call of the policy.
    PlacesView(const std::map<uint32_t, UserPlaces>& users, size_t bound) : mUsers(users), mBound(bound) {}

    size_t bound() const override { return mBound; }
    void forEachHolder(const std::function<void(const PlaceHolder&)>& visit) const override
    {
        for (const auto& [user, places] : mUsers) {
            // Records can exist without places, for entries that were never given one; they hold
            // nothing that counts toward the bound.
            if (places.places == 0) {
                continue;
            }
            PlaceHolder holder;
            holder.user = user;
            holder.places = places.places;
            // A closed connection that is still busy is in neither this count nor the busy list,
            // so it shows only in places.
            holder.closing = places.closing;
            holder.idle = places.idle.head != nullptr;
            holder.receiving = places.receiving.head != nullptr;
            holder.busy = places.busy.head != nullptr;
            visit(holder);
        }
    }

private:
    const std::map<uint32_t, UserPlaces>& mUsers;
    const size_t mBound;
};

// Closing the victim does not free its place at once. With bound 100 and 100 places taken, the
// newcomer makes 101 until the victim is forgotten.
bool ConnectionTable::follow(const AdmissionDecision& decision)
{
    switch (decision.kind) {
    case AdmissionDecision::Kind::admit:
        return true;
    case AdmissionDecision::Kind::refuse:
        break;
    case AdmissionDecision::Kind::inPlaceOf: {
        const auto places = mUsers.find(decision.user);
        // The decision may name a user without a record, or kinds of which he has no open
        // connection; both end in a refusal.
        Entry* victim = places != mUsers.end() ? oldestOf(places->second, decision.kinds) : nullptr;
        if (victim != nullptr) {
            close(*victim);
            return true;
        }
        break;
    }
    }
    return false;
}

ConnectionTable::Admission ConnectionTable::takePlace(uint32_t user, size_t bound, const AdmissionPolicy* policy)
{
    std::lock_guard<harvox::platform::AdaptiveMutex> lock(mLock);
    if (mStopped) {
        return Admission::stopped;
    }
    // The policy is asked only at the bound, and runs with the lock held, so it must not call back
    // into the table.
    if (bound != 0 && mPlaces >= bound &&
        !follow(policy != nullptr ? policy->decide(user, PlacesView(mUsers, bound)) : AdmissionDecision::refuse())) {
        return Admission::refused;
    }
    ++mPlaces;
    // Counted before an entry exists, which also keeps the user's record alive until givePlace
    // points to it.
    ++mUsers[user].places;
    return Admission::admitted;
}

void ConnectionTable::givePlace(Entry& entry, uint32_t user, Connection& connection)
{
    std::lock_guard<harvox::platform::AdaptiveMutex> lock(mLock);
    entry.mPlaced = true;
    entry.mUser = user;
    // The pointer stays good while other users come and go, since map nodes do not move, and this
    // record is not dropped while it counts a place.
    entry.mPlaces = &mUsers[user];
    entry.mConnection = &connection;
    // An entry still in accepted goes to the busy list, so it can be chosen as a victim before its
    // first wait.
    if (List* list = userList(entry)) {
        append(*list, entry, &Entry::mOfUser);
        entry.mListed = true;
    }
}

void ConnectionTable::freePlace(uint32_t user)
{
    --mPlaces;
    --mUsers[user].places;
    dropIfEmpty(user);
}

void ConnectionTable::stopAdmitting()
{
    std::lock_guard<harvox::platform::AdaptiveMutex> lock(mLock);
    mStopped = true;
}

bool ConnectionTable::markIdle(Entry& entry, Connection& connection, int32_t limitMs)
{
    Hold hold(*this);
    return enterIdle(entry, connection, limitMs);
}

bool ConnectionTable::enterIdle(Entry& entry, Connection& connection, int32_t limitMs)
{
    entry.mConnection = &connection;
    // A connection closed while its request was in hand arrives here in busy or writing and turns
    // closing now. It gets no stamp, so there is no deadline to wake the watcher for.
    if (entry.mClosed) {
        if (entry.mState != State::closing) {
            enter(entry, State::closing);
        }
        return false;
    }
    if (!enter(entry, State::idle)) {
        return false;
    }
    stamp(entry, limitMs);
    return earliest(entry);
}

bool ConnectionTable::markReceiving(Entry& entry, int32_t limitMs, bool* wakeWatcher)
{
    Hold hold(*this);
    *wakeWatcher = false;
    if (entry.mClosed) {
        // What is in already is still read: complete, it is served.
        return false;
    }
    // Marking a receiving entry again is allowed: its place in the list stays, and the stamp below
    // starts its limit afresh.
    if (!enter(entry, State::receiving)) {
        return false;
    }
    stamp(entry, limitMs);
    *wakeWatcher = earliest(entry);
    return true;
}

bool ConnectionTable::markBusy(Entry& entry)
{
    Hold hold(*this);
    // Out of the limit lists, the connection is not seen by closeExpired while its request is
    // handled.
    leaveLimit(entry);
    entry.mAnswered = true;
    // For a closed connection the change to busy still succeeds, so the request is served, but the
    // result is false to make it the last.
    return enter(entry, State::busy) && !entry.mClosed;
}

void ConnectionTable::markWriting(Entry& entry)
{
    // The lock can be skipped because busy and writing share a list and neither has a limit, so
    // there are no links or counts to update.
    if (entry.mState.load(std::memory_order_relaxed) == State::busy) {
        // Stays in its user's busy list, with no limit: only the state
        // changes.
        entry.mState.store(State::writing, std::memory_order_relaxed);
        return;
    }
    Hold hold(*this);
    // A request refused on a closed connection leaves it closing; asking enter for writing from
    // there would count as a fault.
    if (entry.mState != State::closing) {
        leaveLimit(entry);
        enter(entry, State::writing);
    }
}

void ConnectionTable::forget(Entry& entry)
{
    std::lock_guard<harvox::platform::AdaptiveMutex> lock(mLock);
    leaveLimit(entry);
    if (entry.mState == State::closing) {
        // Its place, counted as one on its way out, is freed below.
        --placesOf(entry).closing;
    }
    // This and the count above need the user's record, so they come before mPlaced and mPlaces are
    // cleared. The pointer is cleared before freePlace, which may erase the record.
    if (entry.mListed) {
        remove(*userList(entry), entry, &Entry::mOfUser);
        entry.mListed = false;
    }
    entry.mConnection = nullptr;
    if (entry.mPlaced) {
        entry.mPlaced = false;
        entry.mPlaces = nullptr;
        freePlace(entry.mUser);
    }
    // Serves entries without a place; after freePlace it finds the record gone or still in use and
    // changes nothing.
    dropIfEmpty(entry.mUser);
}

bool ConnectionTable::enterParked(Entry& entry, Connection& connection, int32_t limitMs, bool* wakeWatcher)
{
    Hold hold(*this);
    *wakeWatcher = enterIdle(entry, connection, limitMs);
    // The result of enterIdle tells only about the watcher, so success is read from the state.
    // Idle and parked share a list, so the entry keeps its position and its stamp.
    return entry.mState == State::idle && enter(entry, State::parked);
}

void ConnectionTable::closeUnarmed(Entry& entry)
{
    // Never armed, it is still this thread's: closed, it is never resumed.
    std::lock_guard<harvox::platform::AdaptiveMutex> lock(mLock);
    // Between parking and this call the watcher or a newcomer's admission may have closed it
    // already; then it is closing and nothing is left to do.
    if (entry.mState == State::parked) {
        close(entry);
    }
}

bool ConnectionTable::resume(Entry& entry, int32_t limitMs, bool* wakeWatcher)
{
    Hold hold(*this);
    *wakeWatcher = false;
    // The state is checked first, so a report caused by a close is a plain false and not a refused
    // change that would be logged.
    if (entry.mState != State::parked || !enter(entry, State::receiving)) {
        return false;
    }
    stamp(entry, limitMs);
    *wakeWatcher = earliest(entry);
    return true;
}

// False for a closed connection whose request is still being answered: that one is busy or writing
// until its next wait.
bool ConnectionTable::isClosing(const Entry& entry)
{
    std::lock_guard<harvox::platform::AdaptiveMutex> lock(mLock);
    return entry.mState == State::closing;
}

// A snapshot: once the lock is released another thread may change the state.
ConnectionTable::State ConnectionTable::stateOf(const Entry& entry)
{
    std::lock_guard<harvox::platform::AdaptiveMutex> lock(mLock);
    return entry.mState;
}

int ConnectionTable::closeExpired()
{
    std::lock_guard<harvox::platform::AdaptiveMutex> lock(mLock);
    const uint64_t time = now();
    uint64_t next = UINT64_MAX;
    uint64_t shortest = UINT64_MAX;
    for (LimitList& limit : mLimits) {
        const uint64_t limitMs = static_cast<uint64_t>(limit.limitMs);
        // Emptied lists count as well, so a later stamp with one of their limits cannot fall due
        // before the planned look.
        shortest = std::min(shortest, limitMs);
        // Each list is in order of deadline, so the loop stops at the first entry not yet due.
        // Each pass takes the head away: close unlinks it, stamp moves it to the tail. Stamping
        // with this list's own limit adds no list, so the iteration over mLimits stays valid.
        while (limit.list.head != nullptr && limit.list.head->mSince + limitMs <= time) {
            Entry& entry = *limit.list.head;
            if ((entry.mState == State::receiving && entry.mConnection->receivedOctets() != entry.mReceived) ||
                entry.mConnection->hasUnreadInput()) {
                // Bytes came in since the last look: a request that keeps
                // coming in has another while. Bytes that wait unread wait
                // for the server (its threads busy), not for the client: the
                // connection is neither idle nor stalled.
                stamp(entry, limit.limitMs);
            } else {
                close(entry);
            }
        }
        if (limit.list.head != nullptr) {
            next = std::min(next, limit.list.head->mSince + limitMs);
        }
    }
    if (next != UINT64_MAX) {
        // While connections wait with limits, the watcher looks again within
        // the shortest limit in use: a connection stamped meanwhile has no
        // earlier deadline, so a busy server's stamps never wake it (with a
        // short request time-out beside a long keep-alive, nearly every
        // request's first byte would).
        next = std::min(next, time + shortest);
    }
    // Stays at UINT64_MAX when no connection has a limit, so the next stamp with one wakes the
    // watcher.
    mWatcherDue = next;
    if (next == UINT64_MAX) {
        return -1;
    }
    // At least a millisecond: a deadline reached in this instant is closed
    // on the next look, not spun on. A limit fits an int.
    return static_cast<int>(std::max<uint64_t>(next - time, 1));
}

}  // namespace de::quorvel::nubex
