// Heaps of tracked memory blocks, validity tests, counters and dumps.
#include "utility/lprintf.h"
#include "utility/mem_block_list.h"

#include <cstdlib>

using utility::MemBlockHeader;

// Allocates in the global list and logs the result at level 5. The pointer is read back after the
// call, so when the length was illegal the line shows what the caller had in it before.
extern "C" int __dbgMallocMem(void* mem, int length, const char* file, int line)
{
    const int result = _MallocMem(mem, length, nullptr, file, line);
    void* block = nullptr;
    if (mem != nullptr)
        block = *static_cast<void**>(mem);
    lprintf5("OsHdr.%s(%s, %d): Allocated %d Bytes @%p %s\n", "__dbgMallocMem", file, line, length, block,
             result < 0 ? "NOK" : "OK");
    return result;
}

extern "C" void __dbgFreeMem(void* mem, const char* file, int line)
{
    if (mem == nullptr)
        return;
    // Kept for the message, since a successful free sets the caller's pointer to null.
    void* block = *static_cast<void**>(mem);
    _FreeMemIn(mem, nullptr);
    // _FreeMemIn returns nothing, so the outcome is read from the pointer: null means freed, or
    // null from the start, and an unknown block keeps its address and gives "NOK".
    lprintf5("OsHdr.%s(%s, %d): Freed Block @%p %s\n", "__dbgFreeMem", file, line, block,
             *static_cast<void**>(mem) == nullptr ? "OK" : "NOK");
}

// Gives 1 only for the exact data address of a block in that chain. An address inside a block, or
// a block of another heap, gives 0. The address is not dereferenced, so a stale pointer may be
// asked about.
extern "C" int IsValidMemBlockIn(void* block, void* heap)
{
    if (block == nullptr)
        return 0;
    LockMemList();
    const int found = utility::findMemBlock(utility::memBlockChain(heap), block) != nullptr ? 1 : 0;
    UnlockMemList();
    return found;
}

extern "C" int IsValidMemBlock(void* block)
{
    return IsValidMemBlockIn(block, nullptr);
}

// A given start is itself the first header counted, and the count runs from there to the end of
// its chain. Null starts behind the global head, which is therefore left out.
extern "C" int CountMemBlocksIn(void* start)
{
    int count = 0;
    for (MemBlockHeader* header = start != nullptr ? static_cast<MemBlockHeader*>(start)
                                                   : utility::memBlockListHead().next;
         header != nullptr; header = header->next)
        ++count;
    return count;
}

extern "C" int CountMemBlocks(void)
{
    return CountMemBlocksIn(nullptr);
}

// Starts at the same header as CountMemBlocksIn would. The heading carries a time stamp and the
// lines of the blocks do not.
extern "C" int DumpMemBlocksIn(void* start, const char* file, int line)
{
    lprintf(3, "Memory dump:    Address  - size     (%s.%d\n", file, line);
    for (MemBlockHeader* header = start != nullptr ? static_cast<MemBlockHeader*>(start)
                                                   : utility::memBlockListHead().next;
         header != nullptr; header = header->next) {
        lprintfNoTime(3, "\t\t%p-%06d, allocated %s.%d\n", static_cast<void*>(utility::memBlockData(header)),
                      header->length, header->sourceFile != nullptr ? header->sourceFile : "NULL",
                      header->sourceLine);
    }
    return 0;
}

extern "C" int DumpMemBlocks(const char* file, int line)
{
    return DumpMemBlocksIn(nullptr, file, line);
}

// The holder must contain null or an existing heap, because its value is read. That heap is kept
// in the new one and comes back when the new one is freed: with A in the holder, creating B leaves
// B there, and freeing B restores A.
extern "C" int _CreateHeapMem(void* holder)
{
    // Zeroed memory is already an empty chain: no first block, no last block and no neighbours.
    auto* heap = static_cast<MemBlockHeader*>(std::calloc(1, sizeof(MemBlockHeader)));
    if (heap == nullptr) {
        lprintf2("OsHdr.%s: Cannot allocate memory\n", "_CreateHeapMem");
        return -1;
    }
    MemBlockHeader** heapHolder = static_cast<MemBlockHeader**>(holder);
    LockMemList();
    // All heaps hang in one list behind the global head, so starting at the holder's heap reaches
    // the same end by a shorter way.
    MemBlockHeader* last = *heapHolder != nullptr ? *heapHolder : &utility::memBlockListHead();
    while (last->nextHeap != nullptr)
        last = last->nextHeap;
    last->nextHeap = heap;
    heap->previousHeap = last;
    heap->savedHeap = *heapHolder;
    *heapHolder = heap;
    UnlockMemList();
    return 0;
}

extern "C" void _FreeHeapMem(void* holder)
{
    MemBlockHeader** heapHolder = static_cast<MemBlockHeader**>(holder);
    // Nothing to free. The global head is static storage and must not reach free.
    if (heapHolder == nullptr || *heapHolder == nullptr || *heapHolder == &utility::memBlockListHead())
        return;
    MemBlockHeader* heap = *heapHolder;
    LockMemList();
    // The heap is looked for by address alone, so a pointer to a heap already freed is reported
    // without being read.
    MemBlockHeader* found = utility::memBlockListHead().nextHeap;
    while (found != nullptr && found != heap)
        found = found->nextHeap;
    if (found == nullptr) {
        UnlockMemList();
        lprintf1("OsHdr.%s(): Memory structure goofed up at 0x%p\n", "_FreeHeapMem", static_cast<void*>(heap));
        return;
    }
    *heapHolder = heap->savedHeap;
    // There is a previous one in every case: for the first heap it is the global head.
    heap->previousHeap->nextHeap = heap->nextHeap;
    if (heap->nextHeap != nullptr)
        heap->nextHeap->previousHeap = heap->previousHeap;
    // Has to come before the blocks are freed, since it walks their links. From here on a lookup
    // no longer finds them, so the walk below can do without the lock.
    utility::forgetMemBlocks(heap);
    UnlockMemList();

    // Goes backwards from the last block. The previous link of the first block is the heap itself,
    // which ends the loop, and an empty heap does not enter it.
    MemBlockHeader* last = heap->lastInChain != nullptr ? heap->lastInChain : heap;
    while (last != heap) {
        // Read before the block that holds it is freed.
        MemBlockHeader* previous = last->previous;
        std::free(last->sourceFile);
        std::free(last);
        last = previous;
    }
    std::free(heap);
}
