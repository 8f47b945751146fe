#include "foundation/image/palette_match.h"

#include <gtest/gtest.h>

namespace {

using de::quorvel::nubex::palette::nearestIndex;

TEST(PaletteMatch, NearestEntryRules)
{
    const uint32_t palette[] = {0xFF000000, 0xFFFFFFFF, 0xFF808080, 0xFF808080, 0x00123456, 0xFF7F7F7F, 0xFF818181};
    const struct {
        uint32_t colour;
        unsigned count;
        unsigned index;
    } cases[] = {
        {0xFFFFFFFF, 7, 1},  // equal
        {0xFF808080, 7, 3},  // equal, found from the last entry backwards
        {0x00FFFFFF, 7, 4},  // any fully transparent entry for a transparent colour
        {0xFF101010, 7, 0},  // smallest distance
        {0xFF7F8081, 7, 3},  // 0x808080 at distance 2, twice: the higher index wins
        {0x80000000, 4, 0},  // half-transparent black: opaque black is nearest
        {0x12345678, 0, 0},  // empty palette
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearestIndex(palette, c.count, c.colour), c.index) << std::hex << c.colour;
    }
    const uint32_t around[] = {0xFF000000, 0xFF020202};
    EXPECT_EQ(nearestIndex(around, 2, 0xFF010101), 1u);
    // Alpha differences weigh 64 times: for opaque white an opaque grey
    // (3·127²) is nearer than a half-transparent white (64·127²).
    const uint32_t twoWhites[] = {0x80FFFFFF, 0xFF808080};
    EXPECT_EQ(nearestIndex(twoWhites, 2, 0xFFFFFFFF), 1u);
}

}  // namespace
