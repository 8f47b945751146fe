#include "foundation/json/json_arena.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "foundation/json/json_value.h"

namespace de::quorvel::nubex {

namespace {

constexpr size_t kWord = sizeof(uintptr_t);
constexpr size_t kFirstBlockSize = 1024;
constexpr size_t kLargestBlockSize = 64 * 1024;

// Freed blocks of the largest size wait here for the next large tree, up to
// a bound: handing them back to the system and taking them again costs more
// than the parsing itself (fresh pages fault in one by one).
class BlockPool {
public:
    static BlockPool& instance()
    {
        static BlockPool* pool = new BlockPool();  // outlives every tree
        return *pool;
    }

    void* take()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCount == 0 ? nullptr : mBlocks[--mCount];
    }

    // False when the pool is full; the caller frees the block then.
    bool give(void* block)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mCount == kCapacity) {
            return false;
        }
        mBlocks[mCount++] = block;
        return true;
    }

private:
    static constexpr size_t kCapacity = 16 * 1024 * 1024 / kLargestBlockSize;

    std::mutex mMutex;
    void* mBlocks[kCapacity];
    size_t mCount = 0;
};

size_t roundedToWords(size_t size)
{
    return (size + kWord - 1) / kWord * kWord;
}

}  // namespace

struct JsonArena::Block {
    Block* previous;
    size_t size;
};

JsonArena::~JsonArena()
{
    while (mLast != nullptr) {
        Block* previous = mLast->previous;
        if (mLast->size != kLargestBlockSize || !BlockPool::instance().give(mLast)) {
            std::free(mLast);
        }
        mLast = previous;
    }
}

void JsonArena::settle()
{
    if (mUncharged != 0 && !mCharge.charge(mUncharged)) {
        throw ByteBudgetExceeded("the memory of the parsed text is more than its budget allows");
    }
    mUncharged = 0;
}

void JsonArena::grow(size_t needed)
{
    if (mNext == nullptr && needed <= kInPlace) {
        // The first values go to the room held in place, charged as a block.
        if (mCharge.budget() != nullptr) {
            mUncharged += kInPlace;
            settle();
        }
        mNext = mInPlace;
        mEnd = mInPlace + kInPlace;
        return;
    }
    const size_t blockSize = mLast == nullptr ? kFirstBlockSize : std::min(2 * mNextBlockSize, kLargestBlockSize);
    const size_t size = std::max(blockSize, roundedToWords(sizeof(Block)) + needed);
    if (mCharge.budget() != nullptr) {
        mUncharged += size;
        settle();
    }
    void* memory = size == kLargestBlockSize ? BlockPool::instance().take() : nullptr;
    if (memory == nullptr) {
        memory = std::malloc(size);
    }
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    auto* block = static_cast<Block*>(memory);
    block->previous = mLast;
    block->size = size;
    mLast = block;
    mNext = reinterpret_cast<char*>(block) + roundedToWords(sizeof(Block));
    mEnd = reinterpret_cast<char*>(block) + size;
    mNextBlockSize = blockSize;
}

void JsonArena::handOver(std::unique_ptr<JsonArena> arena, JsonValue* root)
{
    placeOf(root) = reinterpret_cast<uintptr_t>(arena.release());
}

void* JsonValue::operator new(size_t size)
{
    void* value = static_cast<char*>(::operator new(kWord + size)) + kWord;
    JsonArena::placeOf(value) = JsonArena::kOnHeap;
    return value;
}

void JsonValue::operator delete(void* value)
{
    if (value == nullptr) {
        return;
    }
    const uintptr_t place = JsonArena::placeOf(value);
    if (place == JsonArena::kOnHeap) {
        ::operator delete(static_cast<char*>(value) - kWord);
    } else if (place > JsonArena::kDroppableContainer) {
        delete reinterpret_cast<JsonArena*>(place);
    }
}

}  // namespace de::quorvel::nubex
