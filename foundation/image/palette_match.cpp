/*
 * Picks a palette entry in one pass from the last index down: an exact match, or two fully
 * transparent colours, ends the search, otherwise the smallest weighted distance so far is kept.
 */
#include "foundation/image/palette_match.h"

namespace de::quorvel::nubex::palette {

namespace {

// Signed, so that the difference of two channels may be negative.
int64_t channel(uint32_t colour, int shift)
{
    return (colour >> shift) & 0xFF;
}

int64_t square(int64_t v)
{
    return v * v;
}

}  // namespace

unsigned nearestIndex(const uint32_t* palette, unsigned count, uint32_t colour)
{
    unsigned best = 0;
    int64_t bestDistance = -1;
    for (unsigned i = count; i-- > 0;) {
        const uint32_t entry = palette[i];
        if (entry == colour || (channel(entry, 24) == 0 && channel(colour, 24) == 0)) {
            return i;
        }
        const int64_t distance = 64 * square(channel(entry, 24) - channel(colour, 24)) +
                                 square(channel(entry, 16) - channel(colour, 16)) +
                                 square(channel(entry, 8) - channel(colour, 8)) +
                                 square(channel(entry, 0) - channel(colour, 0));
        // -1 means nothing has been measured yet. The strict comparison keeps the earlier find on
        // a tie, which is the higher index.
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace de::quorvel::nubex::palette
