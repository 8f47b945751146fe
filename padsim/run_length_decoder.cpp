/*
 * Expands the run-length code into an image of a given size. decodeRunLength reads one code after
 * another and hands runs, literals and copies to BitSink, which appends them to out. A run may end
 * inside a byte; the sink holds that open byte until later runs fill it, or until a literal, a
 * back reference or the end of the code closes it. On failure out keeps what was decoded so far.
 */
#include "padsim/run_length_decoder.h"

namespace harvox::padsim {
namespace {

// Collects the image bit by bit and byte by byte, never beyond its size.
class BitSink {
public:
    BitSink(Bytes& out, size_t size) : mOut(out), mSize(size) {}

    bool bits(int colour, size_t count)
    {
        // Counts the free bits, those of the open byte already used taken off: with size 3, one
        // byte written and 3 bits held, 16 - 3 = 13 are left.
        if (count > 8 * (mSize - mOut.size()) - mFill) {
            return false;
        }
        for (; count > 0 && mFill != 0; --count) {
            bit(colour);
        }
        for (; count >= 8; count -= 8) {
            mOut.push_back(colour ? 0xFF : 0x00);
        }
        for (; count > 0; --count) {
            bit(colour);
        }
        return true;
    }

    // Ends a stretch of runs: the open byte is filled with 0-bits.
    void completeByte()
    {
        // An open byte exists only where bits found room for it, so this push stays within mSize.
        if (mFill != 0) {
            mOut.push_back(mPartial);
            mPartial = 0;
            mFill = 0;
        }
    }

    bool byte(uint8_t value)
    {
        if (mOut.size() >= mSize) {
            return false;
        }
        mOut.push_back(value);
        return true;
    }

    size_t position() const { return mOut.size(); }
    uint8_t at(size_t i) const { return mOut[i]; }

private:
    void bit(int colour)
    {
        // The first bit of a byte goes to bit 7, the leftmost pixel position of the byte.
        mPartial = static_cast<uint8_t>(mPartial | (colour << (7 - mFill)));
        if (++mFill == 8) {
            mOut.push_back(mPartial);
            mPartial = 0;
            mFill = 0;
        }
    }

    Bytes& mOut;
    size_t mSize;
    uint8_t mPartial = 0;
    unsigned mFill = 0;
};

}  // namespace

bool decodeRunLength(const Bytes& code, size_t size, Bytes& out)
{
    out.clear();
    BitSink sink(out, size);
    int colour = 0;  // colour of the previous run code
    size_t i = 0;
    while (i < code.size()) {
        const uint8_t b = code[i++];
        if (b <= 0xC0) {
            // The colour flips before its run, so the first run is 1-bits and an image that begins
            // with 0-bits starts with an empty run: 00 20 gives no 1-bits, then 32 0-bits.
            colour ^= 1;
            if (!sink.bits(colour, b)) {
                return false;
            }
        } else if (b == 0xC1) {
            // Adds 192 bits without flipping, so the run code that follows still flips from the
            // previous run's colour.
            if (!sink.bits(colour, 192)) {
                return false;
            }
        } else if (b < 0xFF) {
            sink.completeByte();
            // 0xC2 announces 1 byte, 0xFE 61. The colour is left alone, so runs after the literal
            // alternate as if it were not there.
            const size_t count = b - 193u;
            if (code.size() - i < count) {
                return false;
            }
            for (size_t k = 0; k < count; ++k) {
                if (!sink.byte(code[i++])) {
                    return false;
                }
            }
        } else {
            sink.completeByte();
            if (code.size() - i < 2) {
                return false;
            }
            const size_t gap = code[i];
            const size_t length = code[i + 1] + 3u;
            i += 2;
            const size_t here = sink.position();
            // With 10 bytes written, gap 2 and length 4, the copy starts at 4 and ends before 8.
            // The source always ends at or before the current end, so it never reads bytes this
            // copy adds.
            if (gap + length > here) {
                return false;
            }
            const size_t from = here - gap - length;
            for (size_t k = 0; k < length; ++k) {
                if (!sink.byte(sink.at(from + k))) {
                    return false;
                }
            }
        }
    }
    sink.completeByte();
    out.resize(size, 0);
    return true;
}

}  // namespace harvox::padsim
