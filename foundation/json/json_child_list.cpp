/*
 * Bounds-checks, enlarges and frees the pointer array of a child list; the children themselves are
 * not deleted here.
 */
#include "foundation/json/json_child_list.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace de::quorvel::nubex {

JsonChildList::~JsonChildList()
{
    if (spilled()) {
        std::free(mHeap);
    }
}

JsonValue* JsonChildList::at(uint32_t index) const
{
    if (index >= mSize) {
        throw std::out_of_range("JsonValue: index out of range");
    }
    return begin()[index];
}

void JsonChildList::grow()
{
    // Doubling a larger capacity would wrap around in 32 bits.
    if (mCapacity > UINT32_MAX / 2) {
        throw std::bad_alloc();
    }
    const uint32_t capacity = mCapacity * 2;
    void* children = std::malloc(capacity * sizeof(JsonValue*));
    if (children == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(children, begin(), mSize * sizeof(JsonValue*));
    if (spilled()) {
        std::free(mHeap);
    }
    // Set only after the copy: mHeap shares storage with mInPlace, so an earlier write would
    // overwrite the first child held in place.
    mHeap = static_cast<JsonValue**>(children);
    mCapacity = capacity;
}

}  // namespace de::quorvel::nubex
