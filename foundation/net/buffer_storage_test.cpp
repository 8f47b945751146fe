#include "foundation/net/buffer_storage.h"

#include <gtest/gtest.h>

#include <thread>

namespace de::quorvel::nubex {
namespace {

// A thread's next block of the size it gave back is that block; a block of
// another size, or one made on another thread, is a new one; a block given
// back while the thread keeps one is freed (the leak check would see it).
// On a thread of its own, which keeps no block yet (this test's thread may
// keep one from the tests before it).
void makeNextBlockFromTheOneGivenBack()
{
    BufferBlock first = takeBufferBlock(64);
    const unsigned char* kept = first.get();
    giveBackBufferBlock(first, 64);
    EXPECT_EQ(nullptr, first.get());

    const unsigned char* elsewhere = nullptr;
    std::thread other([&] {
        BufferBlock block = takeBufferBlock(64);
        elsewhere = block.get();
    });
    other.join();
    EXPECT_NE(kept, elsewhere);

    BufferBlock larger = takeBufferBlock(128);
    EXPECT_NE(kept, larger.get());
    BufferBlock again = takeBufferBlock(64);
    EXPECT_EQ(kept, again.get());
    BufferBlock next = takeBufferBlock(64);
    EXPECT_NE(kept, next.get());

    giveBackBufferBlock(again, 64);
    giveBackBufferBlock(larger, 128);
    EXPECT_EQ(nullptr, larger.get());
    BufferBlock none;
    giveBackBufferBlock(none, 64);
    EXPECT_EQ(kept, takeBufferBlock(64).get());
}

TEST(BufferStorage, AThreadMakesItsNextBlockFromTheOneItGaveBack)
{
    std::thread fresh(makeNextBlockFromTheOneGivenBack);
    fresh.join();
}

}  // namespace
}  // namespace de::quorvel::nubex
