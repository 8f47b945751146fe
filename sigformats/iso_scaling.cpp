/*
 * Converts between doubles and 16-bit floating values, rounding the 11-bit fraction to nearest.
 */
#include "sigformats/iso_scaling.h"

#include <cmath>

void encodeScaling(IsoOutput& out, double value)
{
    // Written as a negation so that NaN fails too.
    if (!(value > 0) || !std::isfinite(value)) {
        throw CannotScale{value};
    }
    int e = 0;
    double f = std::frexp(value, &e);
    int m = static_cast<int>(std::trunc(f * 4096 + 0.5));
    int k = e - 1;
    // Rounding can reach 4096, one past the largest 12-bit mantissa; halving it and raising the
    // exponent keeps the value.
    if (m == 4096) {
        m /= 2;
        k = e;
    }
    if (k < -16 || k > 15) {
        throw CannotScale{value};
    }
    // The leading 1 is implied: 1.0 gives m 2048 and k 0, stored as 0x8000.
    out.u16(static_cast<uint32_t>((k + 16) << 11 | (m - 2048)));
}

void writeScaling(IsoOutput& out, double value, int flags)
{
    if (value == 0) {
        out.u8(0x00);
        return;
    }
    out.u8(0x80);
    encodeScaling(out, flags & (0x100000 | 0x400000) ? value * 1000 / 25.4 : value / 25.4);
}

double decodeScaling(uint32_t scaling)
{
    int e = static_cast<int>(scaling >> 11 & 31);
    int m = static_cast<int>(scaling & 2047);
    return std::ldexp(1 + m / 2048.0, e - 16);
}
