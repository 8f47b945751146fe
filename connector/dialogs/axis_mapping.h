#pragma once
// How one axis of a dialog picture maps onto the device: dialog pixels to
// display pixels (scaled and offset), display pixels to capture coordinates
// and to thousandths of the display. The arithmetic is done in 64 bits with
// truncating division, in the order the devices expect; capture coordinates
// beyond the int range are clamped, so a value far off the display stays far
// off, and thousandths of the display are kept within the display (0 to
// 1000), the range a device takes for its capture area.
#include <algorithm>
#include <cstdint>
#include <limits>

struct AxisMapping {
    int captureMax = 0;  // capture width or height - 1
    int sourceMax = 0;   // dialog picture width or height before scaling - 1
    int scaledMax = 0;   // after scaling - 1
    int displayMax = 0;  // display width or height - 1
    int offset = 0;      // left or top of the scaled picture on the display

    // False when a division would be by zero (no display, a picture or a
    // display one pixel wide or high): the dialog then cannot be mapped.
    bool usable() const { return sourceMax > 0 && displayMax > 0; }
    // Kept within 2^40, far beyond any display, so that the products below
    // stay within 64 bits.
    int64_t displayPosition(int value) const
    {
        const int64_t limit = int64_t(1) << 40;
        return std::clamp<int64_t>(static_cast<int64_t>(value) * scaledMax / sourceMax + offset, -limit, limit);
    }
    int toCapture(int value) const { return clamped(captureMax * displayPosition(value) / displayMax); }
    int toThousandths(int value) const
    {
        return static_cast<int>(std::clamp<int64_t>(displayPosition(value) * 1000 / displayMax, 0, kThousand));
    }
    // The same seen from the display's other edge (a dialog rotated by 180
    // degrees).
    int toMirroredThousandths(int value) const { return kThousand - toThousandths(value); }

private:
    static constexpr int kThousand = 1000;
    static int clamped(int64_t value)
    {
        return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(),
                                                    std::numeric_limits<int>::max()));
    }
};
