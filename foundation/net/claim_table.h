#pragma once
// Who has each item that a readiness set watches for good (edge-triggered):
// its owner (the thread that serves it), or nobody while it is parked. A
// report of the set names an item by its token; it hands a parked item to
// the thread that took the report (claim), and leaves one that is owned
// with its owner, told that bytes came and whether a report told the
// peer's end (park then says so: the set reports that end once, and a
// receive of the owner's after the report may take the last bytes and
// leave the end unread). A token outlives its item: a report taken before
// the item was removed, and looked at after, finds a later generation in
// the slot and is dropped. So the set never needs to be re-armed between
// requests, and no report reaches an item that is gone.
//
// Slots are never freed while the table lives (an item's is reused, one
// generation later, once it was removed), so a stale token is always read
// from memory of the table. Every operation but add and remove is one
// atomic step on the item's slot, under no lock.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

template <typename Item>
class ClaimTable : private NonCopyable {
public:
    // Names an item's slot and its generation; never 0.
    using Token = uint64_t;
    // What park found: parked (the item is no longer the caller's), or a
    // report came while the caller had it (still the caller's), one of
    // them telling the peer's end (reportedEnd).
    enum class Park { parked, reported, reportedEnd };

    ClaimTable() = default;
    ~ClaimTable()
    {
        for (auto& chunk : mChunks) {
            delete[] chunk.load();
        }
    }

    // A slot for the item, which the caller owns: its token; 0 when the
    // table is full.
    Token add(Item* item)
    {
        std::lock_guard<std::mutex> hold(mLock);
        uint32_t index = 0;
        if (!mFree.empty()) {
            index = mFree.back();
            mFree.pop_back();
        } else if (mUsed < kChunks * kChunkSlots) {
            index = mUsed++;
            auto& chunk = mChunks[index / kChunkSlots];
            if (chunk.load() == nullptr) {
                chunk.store(new Slot[kChunkSlots]);
            }
        } else {
            return 0;
        }
        Slot& slot = slotAt(index);
        slot.item = item;
        const uint32_t generation = generationOf(slot.word.load());
        slot.word.store(wordOf(generation, kOwned));
        return (Token{generation} << 32) | index;
    }

    // The item is gone (its owner removes it): later reports with its token
    // find nothing.
    void remove(Token token)
    {
        std::lock_guard<std::mutex> hold(mLock);
        Slot& slot = slotAt(indexOf(token));
        uint32_t next = generationOf(token) + 1;
        next = next == 0 ? 1 : next;
        slot.word.store(wordOf(next, kFree));
        slot.item = nullptr;
        mFree.push_back(indexOf(token));
    }

    // A report of the token, telling the peer's end or not: the item when
    // it was parked (the caller's now, who keeps what the report told);
    // null when it is owned (its owner is told, the end kept for its
    // park), or gone.
    Item* claim(Token token, bool peerEnded = false)
    {
        if (!isKnown(token)) {
            return nullptr;
        }
        Slot& slot = slotAt(indexOf(token));
        uint64_t word = slot.word.load();
        for (;;) {
            if (generationOf(word) != generationOf(token)) {
                return nullptr;
            }
            const uint32_t state = stateOf(word);
            if (state == kParked) {
                if (slot.word.compare_exchange_weak(word, wordOf(generationOf(token), kOwned))) {
                    return slot.item;
                }
            } else if (state == kOwned || (state == kReported && peerEnded)) {
                const uint32_t told = peerEnded ? kReportedEnd : kReported;
                if (slot.word.compare_exchange_weak(word, wordOf(generationOf(token), told))) {
                    return nullptr;
                }
            } else {
                return nullptr;
            }
        }
    }

    // The owner's look: whether a report came since it last parked the
    // item or claimed it.
    bool reported(Token token) const
    {
        const uint64_t word = slotAt(indexOf(token)).word.load();
        return generationOf(word) == generationOf(token) &&
               (stateOf(word) == kReported || stateOf(word) == kReportedEnd);
    }

    // The owner lets go of the item: parked, or (a report came since it
    // last parked or was claimed) still the owner's, the report taken.
    Park park(Token token)
    {
        Slot& slot = slotAt(indexOf(token));
        const uint32_t generation = generationOf(token);
        uint64_t word = slot.word.load();
        for (;;) {
            const uint32_t state = stateOf(word);
            const bool reported = state == kReported || state == kReportedEnd;
            if (slot.word.compare_exchange_weak(word, wordOf(generation, reported ? kOwned : kParked))) {
                if (!reported) {
                    return Park::parked;
                }
                return state == kReportedEnd ? Park::reportedEnd : Park::reported;
            }
        }
    }

private:
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kOwned = 1;
    static constexpr uint32_t kParked = 2;
    static constexpr uint32_t kReported = 3;     // owned, and a report came
    static constexpr uint32_t kReportedEnd = 4;  // owned, and a report told the peer's end
    static constexpr size_t kChunkSlots = 1024;
    static constexpr size_t kChunks = 4096;

    struct Slot {
        // The generation (high half) and the state (low half).
        std::atomic<uint64_t> word{uint64_t{1} << 32};
        Item* item = nullptr;
    };

    static uint64_t wordOf(uint32_t generation, uint32_t state) { return (uint64_t{generation} << 32) | state; }
    static uint32_t generationOf(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
    static uint32_t stateOf(uint64_t word) { return static_cast<uint32_t>(word); }
    static uint32_t indexOf(Token token) { return static_cast<uint32_t>(token); }
    // A slot that add made (a token of another table, or none, is not).
    bool isKnown(Token token) const
    {
        const size_t index = indexOf(token);
        return index < kChunks * kChunkSlots && mChunks[index / kChunkSlots].load() != nullptr;
    }
    Slot& slotAt(size_t index) const { return mChunks[index / kChunkSlots].load()[index % kChunkSlots]; }

    std::array<std::atomic<Slot*>, kChunks> mChunks{};
    std::mutex mLock;  // add and remove
    std::vector<uint32_t> mFree;
    uint32_t mUsed = 0;
};

}  // namespace de::quorvel::nubex
