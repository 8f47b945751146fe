#include "paddriver/protocol/image/kvrle_runs.h"

#include <cstddef>

namespace {

constexpr uint32_t kMaxRun = 192;

// Codes for k bits of the previous code's colour: continuations, and for a
// remainder a zero code and a run code.
uint32_t sameColourCodes(uint32_t k)
{
    return k / kMaxRun + (k % kMaxRun != 0 ? 2 : 0);
}

// Codes for k bits of the other colour: one run code of up to 192 bits, the
// rest continues in the same colour.
uint32_t otherColourCodes(uint32_t k)
{
    return k <= kMaxRun ? 1 : 1 + sameColourCodes(k - kMaxRun);
}

uint32_t pieceCodes(uint8_t previous, uint8_t colour, uint32_t k)
{
    return colour != previous ? otherColourCodes(k) : sameColourCodes(k);
}

// Bit i (7 = most significant) is set where that bit of the byte differs from
// the bit before it; previous is the bit before the most significant one.
unsigned transitions(uint8_t byte, unsigned previous)
{
    const unsigned bits = previous << 8 | byte;
    return (bits ^ (bits >> 1)) & 0xFF;
}

}  // namespace

RleRuns::RleRuns(const uint8_t* data, uint32_t n) : mByteRun(n)
{
    if (n == 0) {
        return;
    }
    mFirstColour = data[0] >> 7;
    std::size_t count = 1;
    unsigned previous = mFirstColour;
    for (uint32_t f = 0; f < n; ++f) {
        count += std::size_t(__builtin_popcount(transitions(data[f], previous)));
        previous = data[f] & 1;
    }

    mRunStart.reserve(count + 1);
    mRunStart.push_back(0);
    previous = mFirstColour;
    for (uint32_t f = 0; f < n; ++f) {
        unsigned changes = transitions(data[f], previous);
        previous = data[f] & 1;
        mByteRun[f] = uint32_t(mRunStart.size() - 1 + (changes >> 7));
        while (changes != 0) {
            const int bit = 31 - __builtin_clz(changes);
            mRunStart.push_back(8 * f + uint32_t(7 - bit));
            changes &= ~(1u << bit);
        }
    }
    mRunStart.push_back(8 * n);

    mCodesBefore.resize(mRunStart.size());
    mCodesBefore[0] = 0;
    for (std::size_t r = 0; r + 1 < mRunStart.size(); ++r) {
        mCodesBefore[r + 1] = mCodesBefore[r] + otherColourCodes(mRunStart[r + 1] - mRunStart[r]);
    }
}

uint32_t RleRuns::runEndingByte(uint32_t e) const
{
    if (e == mByteRun.size()) {
        return uint32_t(mRunStart.size() - 2);
    }
    // The bit after the stretch starts a new run or continues the last one.
    const uint32_t run = mByteRun[e];
    return mRunStart[run] == 8 * e ? run - 1 : run;
}

uint32_t RleRuns::cost(uint8_t c, uint32_t s, uint32_t e) const
{
    if (s >= e) {
        return 0;
    }
    const uint32_t first = mByteRun[s];
    const uint32_t last = runEndingByte(e);
    if (first == last) {
        return pieceCodes(c, runColour(first), 8 * (e - s));
    }
    // After the first piece the previous colour is always the other one.
    return pieceCodes(c, runColour(first), mRunStart[first + 1] - 8 * s) +
           (mCodesBefore[last] - mCodesBefore[first + 1]) + otherColourCodes(8 * e - mRunStart[last]);
}
