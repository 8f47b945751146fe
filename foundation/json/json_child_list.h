#pragma once
// The children of a JSON container: owned pointers, up to four of them held
// in place (most containers are small), more in a heap array that doubles as
// it grows. Small on purpose: an object with two lists stays within the
// allocator's smallest size classes.
#include <cstddef>
#include <cstdint>

namespace de::quorvel::nubex {

class JsonValue;

class JsonChildList {
public:
    JsonChildList() = default;
    ~JsonChildList();
    JsonChildList(const JsonChildList&) = delete;
    JsonChildList& operator=(const JsonChildList&) = delete;

    size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    // True while the children are held in place: the list owns no memory.
    bool inPlace() const { return !spilled(); }
    JsonValue* const* begin() const { return spilled() ? mHeap : mInPlace; }
    JsonValue* const* end() const { return begin() + mSize; }
    // Throws std::out_of_range for an index at or beyond the size.
    JsonValue* at(uint32_t index) const;

    // Throws std::bad_alloc, with the list unchanged, when memory runs out.
    void push_back(JsonValue* child)
    {
        if (mSize == mCapacity) {
            grow();
        }
        (spilled() ? mHeap : mInPlace)[mSize++] = child;
    }
    void pop_back() { --mSize; }

    // The bytes by which the heap array grows as a list's size becomes
    // size, 0 when it does not (its room doubles from the children held in
    // place; the array it leaves is freed).
    static size_t growthAt(size_t size)
    {
        const size_t before = size - 1;
        if (before < kInPlace || (before & (before - 1)) != 0) {
            return 0;
        }
        return (before == kInPlace ? 2 * before : before) * sizeof(JsonValue*);
    }
    void clear() { mSize = 0; }

private:
    static constexpr uint32_t kInPlace = 4;

    bool spilled() const { return mCapacity > kInPlace; }
    void grow();

    uint32_t mSize = 0;
    uint32_t mCapacity = kInPlace;
    union {
        JsonValue* mInPlace[kInPlace];
        JsonValue** mHeap;
    };
};

}  // namespace de::quorvel::nubex
