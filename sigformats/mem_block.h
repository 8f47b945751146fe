#pragma once
// Scoped holder of a memory block of the utility library (MallocMemBlock):
// the block is released with _FreeMem unless it was handed on with release().
#include "utility/oshdr.h"

class MemBlock {
public:
    MemBlock() = default;
    MemBlock(const MemBlock&) = delete;
    MemBlock& operator=(const MemBlock&) = delete;
    ~MemBlock() { _FreeMem(&mData); }

    // MallocMemBlock's result: 0, or -1 (logged there) for a length of 0 or
    // less or exhausted memory.
    int allocate(int length)
    {
        reset();
        return MallocMemBlock(&mData, length);
    }
    // Takes over a block from MallocMemBlock.
    void adopt(unsigned char* data)
    {
        _FreeMem(&mData);
        mData = data;
    }
    void reset() { _FreeMem(&mData); }
    unsigned char* get() const { return mData; }
    unsigned char* release()
    {
        unsigned char* data = mData;
        mData = nullptr;
        return data;
    }

private:
    unsigned char* mData = nullptr;
};
