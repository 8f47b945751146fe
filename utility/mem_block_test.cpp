/*
 * Tests the tracked memory blocks, the critical section and the tick count through their C
 * interface. The block tests compare the exact log messages, taken by a LogCapture, with what the
 * calls should report, and look at the caller's pointer afterwards. The number of blocks in the
 * global list is compared before and after, not with a fixed value, since other code in the
 * process may hold blocks too. Two tests run four threads against one lock and join them before
 * they check the result.
 */
#include "utility/mem_block_list.h"
#include "utility/oshdr.h"
#include "utility/testing/log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The messages put "0x" before a "%p" that has its own prefix, so the expected texts add "0x" to
// this one.
std::string pointerText(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// Counts the global chain only; the lock is held for the whole walk, so no block can be unlinked
// under it.
size_t countBlocks()
{
    LockMemList();
    size_t count = 0;
    for (auto* block = utility::memBlockListHead().next; block != nullptr; block = block->next) {
        ++count;
    }
    UnlockMemList();
    return count;
}

TEST(MemBlock, LengthOfZeroOrLessFailsAndLeavesThePointer)
{
    // A value that is not null and is not dereferenced, so that a pointer cleared or set by a
    // failing call would show.
    void* block = reinterpret_cast<void*>(0x10);
    // The message names the address of the pointer variable, which is the argument, not the value
    // in it.
    const std::string where = pointerText(&block);
    const utility_test::LogCapture capture;
    EXPECT_EQ(MallocMemBlock(&block, 0), -1);
    EXPECT_EQ(MallocMemBlock(&block, -1), -1);
    EXPECT_EQ(MallocMemBlock(nullptr, 8), -1);
    EXPECT_EQ(block, reinterpret_cast<void*>(0x10));
    const std::vector<std::string> expected = {
        "2 OSHdr.MallocMemBlock(-.0): illegal parameter mem 0x" + where + ", len 0\n",
        "2 OSHdr.MallocMemBlock(-.0): illegal parameter mem 0x" + where + ", len -1\n",
        "2 OSHdr.MallocMemBlock(-.0): illegal parameter mem 0x(nil), len 8\n"};
    EXPECT_EQ(capture.messages(), expected);
}

TEST(MemBlock, SmallBlocksAreZeroedWithinTheirLengthOnly)
{
    const utility_test::LogCapture capture;
    // The lengths run across 16, the most that is cleared. Up to 16 every byte must be zero, and
    // beyond that nothing is said of the rest.
    for (int length = 1; length <= 24; ++length) {
        unsigned char* block = nullptr;
        ASSERT_EQ(MallocMemBlock(&block, length), 0);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        for (int i = 0; i < length && i < 16; ++i) {
            EXPECT_EQ(block[i], 0) << length;
        }
        // Nine bytes, to include the zero that ends the guard. For short blocks this also shows
        // that the clearing stopped at the length.
        EXPECT_EQ(std::memcmp(block + length, "MemCheck", 9), 0) << length;
        _FreeMem(&block);
        EXPECT_EQ(block, nullptr);
    }
    EXPECT_EQ(capture.text(), "");
}

TEST(MemBlock, OverwrittenGuardIsReportedAndTheBlockFreedAllTheSame)
{
    char* block = nullptr;
    ASSERT_EQ(MallocMemBlock(&block, 5), 0);
    // Taken while the block is in the list, so freeing it must lower the count by exactly one in
    // spite of the damage.
    const size_t before = countBlocks();
    char* copy = block;
    // The data are bytes 0 to 4, so this replaces the "M" of the guard. The byte still belongs to
    // the allocation.
    block[5] = 'X';
    const utility_test::LogCapture capture;
    _FreeMem(&block);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(countBlocks(), before - 1);
    const std::vector<std::string> expected = {"2 OsHdr._FreeMem(-.0) @0x" + pointerText(copy) +
                                               ", 5 bytes, Memory overwritten\n"};
    EXPECT_EQ(capture.messages(), expected);
}

TEST(MemBlock, UnknownBlocksAreReportedAndLeftAlone)
{
    int local = 0;
    void* foreign = &local;
    char* block = nullptr;
    ASSERT_EQ(MallocMemBlock(&block, 32), 0);
    // Keeps the address after _FreeMem has cleared block, which makes a second free of the same
    // block possible below. The address is only looked up, not read.
    char* copy = block;
    _FreeMem(&block);

    const utility_test::LogCapture capture;
    _FreeMem(&foreign);
    _FreeMem(&copy);
    _FreeMem(&block);  // null after the first free: nothing happens
    _FreeMem(nullptr);
    // A refused free leaves the caller's pointer alone; only a successful one clears it.
    EXPECT_EQ(foreign, &local);
    EXPECT_NE(copy, nullptr);
    // Four calls give two messages: a pointer that is null and a null argument are passed over in
    // silence.
    const std::vector<std::string> expected = {
        "4 OsHdr._FreeMem(0x" + pointerText(&local) + ", 0x(nil)): unknown memory block\n",
        "4 OsHdr._FreeMem(0x" + pointerText(copy) + ", 0x(nil)): unknown memory block\n"};
    EXPECT_EQ(capture.messages(), expected);
}

TEST(MemBlock, ListStaysWholeUnderConcurrentUse)
{
    const size_t before = countBlocks();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread allocates and frees 50 blocks in 20 rounds, so 4000 blocks pass through the
        // list in all.
        threads.emplace_back([t] {
            std::vector<char*> blocks(50, nullptr);
            for (int round = 0; round < 20; ++round) {
                for (char*& block : blocks) {
                    ASSERT_EQ(MallocMemBlock(&block, 8 + t), 0);
                    // Marks the block with the number of its thread. Had two threads been given
                    // the same memory, the check before freeing could find the wrong mark.
                    block[0] = static_cast<char>(t);
                }
                for (char*& block : blocks) {
                    ASSERT_EQ(block[0], static_cast<char>(t));
                    _FreeMem(&block);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(countBlocks(), before);
}

TEST(CritSection, IsReentrantAndExcludesOtherThreads)
{
    CritSection section;
    EXPECT_EQ(InitCritSection(&section), 0);
    // The second entry by the same thread must return and not wait for itself. Both have to be
    // left again, or the threads below would wait forever.
    EXPECT_EQ(EnterCritSection(&section), 0);
    EXPECT_EQ(EnterCritSection(&section), 0);
    EXPECT_EQ(LeaveCritSection(&section), 0);
    EXPECT_EQ(LeaveCritSection(&section), 0);

    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCritSection(&section);
                // A plain read, addition and write. Without exclusion, two threads could read the
                // same value and lose a step, leaving less than 40000.
                counter = counter + 1;
                LeaveCritSection(&section);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 40000);
    pthread_mutex_destroy(&section.mutex);
}

TEST(Ticks, ElapsedTimeIsTakenModulo32Bits)
{
    // A start 16 below 2^32 lies "before" any current count: the difference
    // wraps and is the count plus 16.
    const uint32_t before = GetTicks();
    // Bracketed by two readings, because the count may move on between the calls. At a count of
    // 1000 the result is 1016.
    const uint32_t elapsed = GetTicksSince(0xFFFFFFF0u);
    const uint32_t after = GetTicks();
    EXPECT_GE(elapsed, before + 16u);
    EXPECT_LE(elapsed, after + 16u);

    const uint32_t start = GetTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // sleep_for waits at least the given time, so 20 is a firm lower bound; the upper one is wide
    // to allow for a busy machine.
    EXPECT_GE(GetTicksSince(start), 20u);
    EXPECT_LT(GetTicksSince(start), 5000u);
}

}  // namespace
