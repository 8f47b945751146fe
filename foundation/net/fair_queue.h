#pragma once
// Items waiting for a thread, taken in turn by user: each take goes to the
// next user (in the order of their numbers, round and round) who has an
// item waiting, and takes his oldest. One user's thousand items then delay
// another user's one by a single take, not by a thousand. Not locked: its
// owner guards it. A user's queue that empties is kept aside (one) for the
// next user who comes: a queue that fills and empties at every request
// allocates nothing.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>

namespace de::quorvel::nubex {

template <typename Item>
class FairQueue {
public:
    void push(uint32_t user, Item item)
    {
        auto waiting = mWaiting.find(user);
        if (waiting == mWaiting.end()) {
            if (mSpare.empty()) {
                waiting = mWaiting.emplace(user, Queue()).first;
            } else {
                mSpare.key() = user;
                waiting = mWaiting.insert(std::move(mSpare)).position;
            }
        }
        waiting->second.push_back(item);
        ++mSize;
    }

    bool empty() const { return mSize == 0; }
    size_t size() const { return mSize; }

    // The oldest item of the user after the last one served (round and
    // round); the queue must not be empty.
    Item take()
    {
        auto next = mServed ? mWaiting.upper_bound(mLastUser) : mWaiting.begin();
        if (next == mWaiting.end()) {
            next = mWaiting.begin();
        }
        Item item = next->second.front();
        next->second.pop_front();
        mLastUser = next->first;
        mServed = true;
        if (next->second.empty()) {
            mSpare = mWaiting.extract(next);
        }
        --mSize;
        return item;
    }

    void clear()
    {
        mWaiting.clear();
        mSize = 0;
    }

private:
    using Queue = std::deque<Item>;
    using Queues = std::map<uint32_t, Queue>;
    Queues mWaiting;  // per user, oldest first; none empty
    typename Queues::node_type mSpare;  // an emptied one, or none
    size_t mSize = 0;
    uint32_t mLastUser = 0;
    bool mServed = false;  // mLastUser holds the last user served
};

}  // namespace de::quorvel::nubex
