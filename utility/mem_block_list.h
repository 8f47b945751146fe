#pragma once
// The process-wide list of tracked memory blocks (oshdr.h).
//
// Every allocation starts with a 64-byte header, so that the data behind it
// keeps the 16-byte alignment of malloc; the guard "MemCheck" and a zero
// byte follow the data.
//
// A chain is the global list (its head below) or a heap (a header without
// data). Appending, finding and unlinking a block take constant time: each
// chain head keeps its last block, and an index of every block's data
// address tells which chain holds it, so that an address that is no block
// of the chain is still refused without being read.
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
    MemBlockHeader* lastInChain;  // chain heads only: the chain's last block, null while it is empty
};
static_assert(sizeof(MemBlockHeader) == 64, "the data must stay 16-byte aligned");

constexpr char kMemBlockGuard[] = "MemCheck";  // 8 bytes and the zero byte
constexpr size_t kMemBlockGuardSize = sizeof kMemBlockGuard;

// The list head: a header without data that is never freed. Walk or change
// the list only between LockMemList and UnlockMemList.
MemBlockHeader& memBlockListHead();

// The chain of a heap, or the global list for null.
MemBlockHeader* memBlockChain(void* heap);

// Between LockMemList and UnlockMemList:
// Appends the block to the chain; false (nothing changed) when the index
// cannot grow.
bool linkMemBlock(MemBlockHeader* chain, MemBlockHeader* block);
// The block of the chain whose data is at that address, or null.
MemBlockHeader* findMemBlock(MemBlockHeader* chain, const void* data);
// Takes a block found in the chain out of it.
void unlinkMemBlock(MemBlockHeader* chain, MemBlockHeader* block);
// Forgets every block of the chain at once (a heap freed as a whole); the
// links stay for the caller's walk.
void forgetMemBlocks(MemBlockHeader* chain);

inline char* memBlockData(MemBlockHeader* header)
{
    return reinterpret_cast<char*>(header) + sizeof(MemBlockHeader);
}

}  // namespace utility
