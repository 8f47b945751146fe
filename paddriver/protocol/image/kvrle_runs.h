#pragma once
// The runs of a bit string (most significant bit of each byte first) and the
// run-code cost of any whole-byte stretch of it, in constant time.
//
// A run is a maximal stretch of equal bits; runs alternate in colour. Run
// codes: 0..192 bits of the colour opposite to the previous one, 193 for 192
// more bits of the same colour; a zero code only switches the colour.
#include <cstdint>
#include <vector>

class RleRuns {
public:
    // n bytes at data; 8 * n must stay below 2^32.
    RleRuns(const uint8_t* data, uint32_t n);

    // Colour (0 or 1) of the first bit of byte f.
    uint8_t colourAt(uint32_t f) const { return runColour(mByteRun[f]); }

    // Run codes for the bits of bytes s..e-1 when c is the previous colour;
    // 0 for an empty stretch. Trailing zero bits are counted like any others.
    uint32_t cost(uint8_t c, uint32_t s, uint32_t e) const;

    // Calls piece(colour, bits) for every run piece of bytes s..e-1, in order.
    template <typename Piece>
    void forEachPiece(uint32_t s, uint32_t e, Piece piece) const
    {
        uint32_t run = mByteRun[s];
        uint32_t position = 8 * s;
        const uint32_t end = 8 * e;
        while (position < end) {
            const uint32_t next = mRunStart[run + 1] < end ? mRunStart[run + 1] : end;
            piece(runColour(run), next - position);
            position = next;
            ++run;
        }
    }

private:
    uint8_t runColour(uint32_t run) const { return uint8_t(mFirstColour ^ (run & 1)); }
    // The run holding the last bit of byte e-1 (e >= 1).
    uint32_t runEndingByte(uint32_t e) const;

    uint8_t mFirstColour = 0;
    std::vector<uint32_t> mRunStart;    // bit position of each run's first bit, then 8 * n
    std::vector<uint32_t> mCodesBefore; // codes of the runs before run r, each after a run of the other colour
    std::vector<uint32_t> mByteRun;     // run of each byte's first bit
};
