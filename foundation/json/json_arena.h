#pragma once
// Memory for the values of one parsed tree. The parser makes all values of a
// tree in one arena, a few large blocks instead of one allocation per value,
// and hands the arena to the tree's root: deleting the root frees the arena
// with every value in it. The other values of the tree are deleted by their
// containers as usual; their memory simply stays until the root goes.
//
// Every JsonValue made with new carries one word in front of it that tells
// where it lives: on the heap (freed on its own, as before), in an arena, or
// in an arena that it owns. Containers take children of every kind. Values
// in an arena whose destructors free nothing (scalars, short strings and
// small containers of them) can be marked droppable: their containers then
// leave them to the arena without destroying them one by one.
//
// An arena with a budget charges its blocks to it before it takes them, and
// what the tree holds outside them (long strings, lists of many children)
// as the parser accounts for it, a step at a time; everything goes back
// with the arena. A charge refused throws ByteBudgetExceeded.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/base/byte_budget.h"
#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

class JsonValue;

class JsonArena : private NonCopyable {
public:
    JsonArena() = default;
    explicit JsonArena(std::shared_ptr<ByteBudget> budget) : mCharge(std::move(budget)) {}
    // Frees every block; the values made here must be destroyed by then.
    ~JsonArena();

    // Memory of the tree outside the blocks, charged once a step of it
    // is together (or with the next block, or settle).
    void account(size_t bytes)
    {
        if (mCharge.budget() != nullptr) {
            mUncharged += bytes;
            if (mUncharged >= kChargeStep) {
                settle();
            }
        }
    }
    // Charges what account left uncharged.
    void settle();

    // Room for a value of the given size, marked as living in this arena.
    // Throws std::bad_alloc when memory runs out.
    void* allocate(size_t size)
    {
        const size_t needed = sizeof(uintptr_t) + (size + sizeof(uintptr_t) - 1) / sizeof(uintptr_t) * sizeof(uintptr_t);
        if (static_cast<size_t>(mEnd - mNext) < needed) {
            grow(needed);
        }
        char* value = mNext + sizeof(uintptr_t);
        mNext += needed;
        placeOf(value) = kInArena;
        return value;
    }

    // Gives the arena to root, which was made in it: deleting root then
    // deletes the arena.
    static void handOver(std::unique_ptr<JsonArena> arena, JsonValue* root);

    // Marks for values made in an arena (not yet handed the arena) whose
    // destructors free nothing. A scalar or short string:
    static void markDroppable(JsonValue* value) { placeOf(value) = kDroppable; }
    // A container whose children are all droppable scalars and short
    // strings, held in place; it calls undrop when it is given a child.
    static void markDroppableContainer(JsonValue* value) { placeOf(value) = kDroppableContainer; }
    static void undrop(JsonValue* container)
    {
        if (placeOf(container) == kDroppableContainer) {
            placeOf(container) = kInArena;
        }
    }
    static bool isDroppable(const JsonValue* value) { return placeOf(value) - kDroppable <= 1; }
    static bool isDroppableScalar(const JsonValue* value) { return placeOf(value) == kDroppable; }

private:
    friend class JsonValue;

    // The word in front of each value made with new: where the value lives.
    // Any other word is the address of the arena that the value owns.
    static constexpr uintptr_t kOnHeap = 0;
    static constexpr uintptr_t kInArena = 1;
    static constexpr uintptr_t kDroppable = 2;           // in an arena, and needs no destruction
    static constexpr uintptr_t kDroppableContainer = 3;  // as well, until it is given a child

    static uintptr_t& placeOf(const void* value)
    {
        return *(static_cast<uintptr_t*>(const_cast<void*>(value)) - 1);
    }

    struct Block;

    void grow(size_t needed);

    static constexpr size_t kChargeStep = 16 * 1024;
    // The first block's room, held in place: a small tree (a request's or
    // an answer's) takes no block of its own.
    static constexpr size_t kInPlace = 512;

    alignas(alignof(std::max_align_t)) char mInPlace[kInPlace];
    Block* mLast = nullptr;
    char* mNext = nullptr;
    char* mEnd = nullptr;
    size_t mNextBlockSize = 0;
    HeldBytes mCharge;
    size_t mUncharged = 0;
};

}  // namespace de::quorvel::nubex
