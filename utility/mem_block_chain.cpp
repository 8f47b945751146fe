// The chains of tracked memory blocks and the index of their data
// addresses; every function here runs under the block-list lock.
#include "utility/mem_block_list.h"

#include <new>
#include <unordered_map>

namespace utility {

namespace {

MemBlockHeader g_listHead{};

// Data address -> the head of the chain that holds the block. Made once and
// never destroyed: blocks are freed until the very end of the process, by
// static destructors of other modules too.
std::unordered_map<const void*, MemBlockHeader*>& blockIndex()
{
    static auto* index = new std::unordered_map<const void*, MemBlockHeader*>();
    return *index;
}

MemBlockHeader* lastOf(MemBlockHeader* chain)
{
    return chain->lastInChain != nullptr ? chain->lastInChain : chain;
}

}  // namespace

MemBlockHeader& memBlockListHead()
{
    return g_listHead;
}

MemBlockHeader* memBlockChain(void* heap)
{
    return heap != nullptr ? static_cast<MemBlockHeader*>(heap) : &g_listHead;
}

bool linkMemBlock(MemBlockHeader* chain, MemBlockHeader* block)
{
    try {
        blockIndex()[memBlockData(block)] = chain;
    } catch (const std::bad_alloc&) {
        return false;
    }
    MemBlockHeader* last = lastOf(chain);
    last->next = block;
    block->previous = last;
    chain->lastInChain = block;
    return true;
}

MemBlockHeader* findMemBlock(MemBlockHeader* chain, const void* data)
{
    const auto found = blockIndex().find(data);
    if (found == blockIndex().end() || found->second != chain) {
        return nullptr;
    }
    return reinterpret_cast<MemBlockHeader*>(static_cast<char*>(const_cast<void*>(data)) - sizeof(MemBlockHeader));
}

void unlinkMemBlock(MemBlockHeader* chain, MemBlockHeader* block)
{
    blockIndex().erase(memBlockData(block));
    block->previous->next = block->next;
    if (block->next != nullptr) {
        block->next->previous = block->previous;
    } else {
        chain->lastInChain = block->previous != chain ? block->previous : nullptr;
    }
}

void forgetMemBlocks(MemBlockHeader* chain)
{
    for (MemBlockHeader* block = chain->next; block != nullptr; block = block->next) {
        blockIndex().erase(memBlockData(block));
    }
}

}  // namespace utility
