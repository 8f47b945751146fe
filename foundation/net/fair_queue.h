#pragma once
// Items waiting for a thread, taken in turn by user: each take goes to the
// next user (in the order of their numbers, round and round) who has an
// item waiting, and takes his oldest. One user's thousand items then delay
// another user's one by a single take, not by a thousand. Not locked: its
// owner guards it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

namespace de::quorvel::nubex {

template <typename Item>
class FairQueue {
public:
    void push(uint32_t user, Item item)
    {
        mWaiting[user].push_back(item);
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
            mWaiting.erase(next);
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
    std::map<uint32_t, std::deque<Item>> mWaiting;  // per user, oldest first; none empty
    size_t mSize = 0;
    uint32_t mLastUser = 0;
    bool mServed = false;  // mLastUser holds the last user served
};

}  // namespace de::quorvel::nubex
