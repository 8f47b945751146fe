#pragma once
// The process-wide list of tracked memory blocks (oshdr.h).
//
// Every allocation starts with a 64-byte header, so that the data behind it
// keeps the 16-byte alignment of malloc; the guard "MemCheck" and a zero
// byte follow the data.
#include "utility/oshdr.h"

#include <cstddef>
#include <cstdint>

namespace utility {

struct MemBlockHeader {
    MemBlockHeader* next;      // next block, null at the end
    MemBlockHeader* previous;  // previous block; the list head for the first
    MemBlockHeader* nextHeap;      // heap chains: unused (zero) by the blocks
    MemBlockHeader* previousHeap;  // of the global list
    MemBlockHeader* savedHeap;
    char* sourceFile;  // allocating source file, owned by the block, or null
    int32_t sourceLine;
    int32_t length;  // data bytes the caller asked for
    char reserved[8];
};
static_assert(sizeof(MemBlockHeader) == 64, "the data must stay 16-byte aligned");

constexpr char kMemBlockGuard[] = "MemCheck";  // 8 bytes and the zero byte
constexpr size_t kMemBlockGuardSize = sizeof kMemBlockGuard;

// The list head: a header without data that is never freed. Walk or change
// the list only between LockMemList and UnlockMemList.
MemBlockHeader& memBlockListHead();

inline char* memBlockData(MemBlockHeader* header)
{
    return reinterpret_cast<char*>(header) + sizeof(MemBlockHeader);
}

}  // namespace utility
