/*
 * Rebuilds a packed one-bit image from a byte stream of runs, literal bytes and back references.
 * decodeRle takes one code at a time and writes through BitWriter, whose single bit position
 * serves bitwise runs and bytewise copies alike. Literals and back references first align that
 * position and leave the run colour as it was. A code that lacks its operands or would pass the
 * end of the image ends the decoding without a result.
 */
#include "paddriver/protocol/testing/kvrle_decode.h"

namespace {

class BitWriter {
public:
    explicit BitWriter(uint32_t size) : mImage(size, 0) {}

    bool bits(int colour, uint32_t count)
    {
        if (count > uint64_t(mImage.size()) * 8 - mBit) {
            return false;
        }
        for (uint32_t i = 0; i < count; ++i, ++mBit) {
            if (colour) {
                mImage[mBit / 8] |= uint8_t(0x80 >> (mBit % 8));
            }
        }
        return true;
    }
    // Completes a byte begun by run codes with zero bits.
    void align() { mBit = (mBit + 7) / 8 * 8; }
    uint64_t bytePosition() const { return mBit / 8; }
    bool byte(uint8_t value)
    {
        if (bytePosition() >= mImage.size()) {
            return false;
        }
        mImage[bytePosition()] = value;
        mBit += 8;
        return true;
    }
    uint8_t at(uint64_t position) const { return mImage[position]; }
    std::vector<uint8_t> take() { return std::move(mImage); }

private:
    std::vector<uint8_t> mImage;
    uint64_t mBit = 0;
};

}  // namespace

std::optional<std::vector<uint8_t>> decodeRle(const std::vector<uint8_t>& code, uint32_t size)
{
    BitWriter out(size);
    int colour = 0;  // colour of the previous run code
    size_t p = 0;
    while (p < code.size()) {
        const uint8_t b = code[p++];
        // The colour flips before the run is written, so the first run is of ones, and a code of 0
        // only flips. 200 ones can thus read 192, 0, 8.
        if (b <= 192) {
            colour ^= 1;
            if (!out.bits(colour, b)) {
                return std::nullopt;
            }
        } else if (b == 193) {
            if (!out.bits(colour, 192)) {
                return std::nullopt;
            }
        } else if (b < 255) {
            const uint32_t count = b - 193u;
            if (code.size() - p < count) {
                return std::nullopt;
            }
            out.align();
            for (uint32_t i = 0; i < count; ++i) {
                if (!out.byte(code[p++])) {
                    return std::nullopt;
                }
            }
        } else {
            if (code.size() - p < 2) {
                return std::nullopt;
            }
            const uint32_t gap = code[p];
            const uint32_t length = code[p + 1] + 3u;
            p += 2;
            out.align();
            const uint64_t here = out.bytePosition();
            // The gap counts the bytes between the end of the source and the write position: at
            // byte 10, gap 3 and length 3 copy bytes 4 to 6.
            if (here < uint64_t(gap) + length || here - gap - length + 513 < here) {
                return std::nullopt;
            }
            const uint64_t source = here - gap - length;
            for (uint32_t i = 0; i < length; ++i) {
                if (!out.byte(out.at(source + i))) {
                    return std::nullopt;
                }
            }
        }
    }
    // Bits that no code reached are still zero, so a code may leave out zeros at the end.
    return out.take();
}
