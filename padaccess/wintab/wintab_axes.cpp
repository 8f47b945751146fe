/*
 * Turns a Wintab axis into its physical length in whole millimetres, working in 32-bit integers
 * only; an unknown unit or a zero resolution is logged and gives 0.
 */
#include "padaccess/wintab/tablet_wintab.h"
#include "utility/lprintf.h"

namespace harvox::padaccess {

uint32_t WintabConvertAxesToMM(const HX_AXIS& axis)
{
    uint32_t b;
    if (axis.axUnits == 0 || axis.axUnits == 1) {
        // 25.4 mm to the inch in integers: times 254, then divided by 10, with the 5 rounding to
        // nearest.
        b = static_cast<uint32_t>((axis.axMax * 254 + 5) / 10);
    } else if (axis.axUnits == 2) {
        b = static_cast<uint32_t>(axis.axMax) * 10;
    } else {
        lprintf2("KV_HidDrv.%s(): cannot convert Value (%d), unknown Units (%d)\n", "WintabConvertAxesToMM",
                 axis.axMax, static_cast<int>(axis.axUnits));
        return 0;
    }
    const uint32_t c = static_cast<uint32_t>(axis.axResolution);
    if (c == 0) {
        lprintf2("KV_HidDrv.%s(): cannot convert Value (%d), resolution 0\n", "WintabConvertAxesToMM", axis.axMax);
        return 0;
    }
    // Computes b * 65536 / c without a 64-bit product, since the resolution is 16.16 fixed point.
    // The fraction is made in two steps of 8 bits; from 2^24 on, the divisor is shifted down
    // instead of the remainder up, so neither step overflows. Example: axMax 10000 in inches with
    // axResolution 65536000 (1000 per inch) gives b 254000, q 0, e 256000 and the result 254.
    const uint32_t q = b / c;
    const uint32_t r = b % c;
    uint32_t d, e;
    if (c >= (1u << 24)) {
        e = c >> 8;
        d = r;
    } else {
        e = c;
        d = r << 8;
    }
    return (q << 16) + (d / e) * 256 + ((d % e) * 256) / e;
}

}  // namespace harvox::padaccess
