#include "platform/base/memory_release.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace harvox::platform {
namespace {

// Large blocks freed under load stay with the allocator for the next ones,
// instead of going back to the system (to be faulted in again) at each
// free; releasing gives them back.
TEST(MemoryRelease, FreedLargeBlocksStayUntilReleased)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#else
    holdFreedMemoryUntilReleased();
    constexpr size_t kBlock = 1 << 20;
    constexpr size_t kBlocks = 8;
    std::vector<void*> blocks;
    for (size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(std::malloc(kBlock));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 1, kBlock);
    }
    for (void* block : blocks) {
        std::free(block);
    }
    const struct mallinfo2 held = mallinfo2();
    EXPECT_GE(held.fordblks, kBlocks * kBlock) << "freed blocks went back to the system at once";

    releaseFreeMemory();
    const struct mallinfo2 released = mallinfo2();
    // The blocks may have taken some memory the arena already had free.
    EXPECT_LE(released.arena + kBlocks * kBlock / 2, held.arena) << "release kept the freed blocks";
#endif
}

}  // namespace
}  // namespace harvox::platform
