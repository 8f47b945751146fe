// Short slices asked for while a ShortSlices lives, and the thread's own
// given back: once, by the last holder of the request.
#include "platform/threads/short_slices.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace {

using harvox::platform::currentThreadSlice;
using harvox::platform::ShortSlices;

constexpr uint64_t kShortSliceNs = 100000;

TEST(ShortSlices, AskedWhileItLivesAndTheThreadsOwnGivenBack)
{
    const uint64_t own = currentThreadSlice();
    std::optional<ShortSlices> moved;
    {
        ShortSlices asked;
        if (currentThreadSlice() == own)
            GTEST_SKIP() << "this kernel keeps no slice of an ordinary thread";
        EXPECT_EQ(kShortSliceNs, currentThreadSlice());
        {
            // Short already: nothing asked, nothing given back.
            ShortSlices again;
        }
        EXPECT_EQ(kShortSliceNs, currentThreadSlice());
        moved.emplace(std::move(asked));
    }
    EXPECT_EQ(kShortSliceNs, currentThreadSlice());
    moved.reset();
    EXPECT_EQ(own, currentThreadSlice());
}

}  // namespace
