/*
 * Checks the tracked memory blocks of the utility library: heaps that keep a chain of their own,
 * the messages logged for unknown or overwritten blocks, the dump, and the start block of a new
 * thread. The global list belongs to the whole process, so the tests compare counts taken before
 * and after instead of fixed numbers. A LogCapture is set up right before the calls whose messages
 * matter, and each captured text begins with its level digit.
 */
#include "platform/testing/wait_until.h"
#include "utility/mem_block_list.h"
#include "utility/oshdr.h"
#include "utility/testing/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(MemHeap, BlocksOfAHeapStayOutOfTheGlobalList)
{
    const int globalBefore = CountMemBlocks();
    void* holder = nullptr;
    ASSERT_EQ(_CreateHeapMem(&holder), 0);
    // Kept apart from holder, which the nested _CreateHeapMem further down overwrites.
    void* const heap = holder;
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(CountMemBlocksIn(heap), 1);  // the heap counts itself

    char* first = nullptr;
    char* second = nullptr;
    ASSERT_EQ(_MallocMemIn(&first, 8, heap), 0);
    ASSERT_EQ(_MallocMem(&second, 16, heap, "heap_test.cpp", 42), 0);
    // 1 for the heap itself, 1 for first and 1 for second.
    EXPECT_EQ(CountMemBlocksIn(heap), 3);
    EXPECT_EQ(CountMemBlocks(), globalBefore);
    EXPECT_EQ(IsValidMemBlockIn(first, heap), 1);
    EXPECT_EQ(IsValidMemBlock(first), 0);

    {
        // Freeing a heap's block from the global list finds nothing.
        const utility_test::LogCapture capture;
        // A copy goes into the call, so that first keeps the address for the matching free below.
        // An unknown block leaves the caller's pointer as it was.
        char* copy = first;
        _FreeMemIn(&copy, nullptr);
        EXPECT_EQ(copy, first);
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_NE(capture.messages()[0].find("unknown memory block"), std::string::npos);
        EXPECT_EQ(capture.messages()[0][0], '4');
    }
    _FreeMemIn(&first, heap);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(CountMemBlocksIn(heap), 2);

    // A nested heap gives the first one back when it is freed with its blocks.
    ASSERT_EQ(_CreateHeapMem(&holder), 0);
    EXPECT_NE(holder, heap);
    char* inner = nullptr;
    ASSERT_EQ(_MallocMemIn(&inner, 4, holder), 0);
    // The block behind inner goes with its heap. inner itself keeps the old address and must not
    // be used from here on.
    _FreeHeapMem(&holder);
    EXPECT_EQ(holder, heap);
    // Also frees second, which was never freed singly. holder was null before the first
    // _CreateHeapMem, and that value comes back.
    _FreeHeapMem(&holder);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(CountMemBlocks(), globalBefore);
}

// The blocks of a chain in order, from its first.
std::vector<char*> chainOf(void* heap)
{
    std::vector<char*> blocks;
    // The heap pointer is itself a block header, so the walk starts at its next and leaves the
    // heap's own entry out.
    for (auto* header = static_cast<utility::MemBlockHeader*>(heap)->next; header != nullptr; header = header->next)
        blocks.push_back(utility::memBlockData(header));
    return blocks;
}

TEST(MemHeap, AChainWhoseEndIsFreedGrowsOnFromItsNewEnd)
{
    void* heap = nullptr;
    ASSERT_EQ(_CreateHeapMem(&heap), 0);
    char* blocks[6] = {};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(_MallocMemIn(&blocks[i], 8, heap), 0);
    char* const middle = blocks[1];
    // After both frees middle is the first and the last block at once, and the next allocation has
    // to link behind it.
    _FreeMemIn(&blocks[2], heap);  // the last
    _FreeMemIn(&blocks[0], heap);  // the first
    ASSERT_EQ(_MallocMemIn(&blocks[3], 8, heap), 0);
    ASSERT_EQ(_MallocMemIn(&blocks[4], 8, heap), 0);
    EXPECT_EQ(chainOf(heap), (std::vector<char*>{middle, blocks[3], blocks[4]}));
    EXPECT_EQ(IsValidMemBlockIn(middle + 1, heap), 0) << "inside a block is no block";

    // The chain is 1, 3, 4 here, so this frees its end, then its first, then the one block left.
    for (int i : {4, 1, 3})
        _FreeMemIn(&blocks[i], heap);
    EXPECT_EQ(CountMemBlocksIn(heap), 1);
    // With the chain empty again, the new block must hang directly on the heap.
    ASSERT_EQ(_MallocMemIn(&blocks[5], 8, heap), 0);
    EXPECT_EQ(chainOf(heap), std::vector<char*>{blocks[5]});
    _FreeHeapMem(&heap);
}

TEST(MemHeap, UnknownHeapIsReported)
{
    const utility_test::LogCapture capture;
    // Zeroed memory that _CreateHeapMem never made. The failed free must leave holder pointing at
    // it.
    void* stranger[8] = {};
    void* holder = stranger;
    _FreeHeapMem(&holder);
    EXPECT_EQ(holder, static_cast<void*>(stranger));
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].rfind("1 OsHdr._FreeHeapMem(): Memory structure goofed up at 0x", 0), 0u);
}

TEST(MemHeap, OverwrittenZeroByteIsReportedAndFreed)
{
    char* block = nullptr;
    ASSERT_EQ(__dbgMallocMem(&block, 4, "probe.c", 7), 0);
    // The 4 data bytes are followed by the 8 characters of "MemCheck", so the zero byte is at
    // index 12.
    block[4 + 8] = 'x';  // the zero byte after the guard
    const int before = CountMemBlocks();
    const utility_test::LogCapture capture;
    __dbgFreeMem(&block, "probe.c", 9);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(CountMemBlocks(), before - 1);
    const auto messages = capture.messages();
    // The first message names the place of the allocation (7), the second the place of the free
    // (9).
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].substr(0, 2), "2 ");
    EXPECT_NE(messages[0].find("OsHdr._FreeMem(probe.c.7) @0x"), std::string::npos);
    EXPECT_NE(messages[0].find(", 4 bytes, Memory overwritten\n"), std::string::npos);
    EXPECT_EQ(messages[1].rfind("5 OsHdr.__dbgFreeMem(probe.c, 9): Freed Block @0x", 0), 0u);
    EXPECT_NE(messages[1].find(" OK\n"), std::string::npos);
}

TEST(MemHeap, DumpListsTheBlocks)
{
    void* holder = nullptr;
    ASSERT_EQ(_CreateHeapMem(&holder), 0);
    char* block = nullptr;
    ASSERT_EQ(_MallocMem(&block, 12, holder, "dump.c", 3), 0);
    const utility_test::LogCapture capture;
    DumpMemBlocksIn(holder, "here.c", 5);
    const auto messages = capture.messages();
    // One heading, one line for the heap with size 0, one for the block with size 12.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "3 Memory dump:    Address  - size     (here.c.5\n");
    EXPECT_NE(messages[1].find("-000000, allocated NULL.0\n"), std::string::npos);  // the heap itself
    EXPECT_NE(messages[2].find("-000012, allocated dump.c.3\n"), std::string::npos);
    _FreeHeapMem(&holder);
}

std::atomic<int> g_threadRuns{0};

void countRun(void* argument)
{
    // Adds 3 for one run, so a second run would show as 6.
    g_threadRuns += *static_cast<int*>(argument);
}

TEST(BeginThread, RunsOnceAndFreesItsStartBlock)
{
    const int before = CountMemBlocks();
    // Static, so that the thread can still read it if it runs after the test has returned.
    static int three = 3;
    EXPECT_GT(BeginThread(countRun, &three), 0);
    // The start block is freed only after countRun has returned, so the run count alone does not
    // show that the block is gone.
    harvox::testing::waitUntil([&] { return g_threadRuns == 3 && CountMemBlocks() == before; });
    EXPECT_EQ(g_threadRuns, 3);
    EXPECT_EQ(CountMemBlocks(), before);
}

}  // namespace
