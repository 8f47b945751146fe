/*
 * Works out one dialog's positions through two axis mappings completed with the device's size,
 * filling the layout in capture coordinates and passing the device its OK point in those same
 * units but its area in thousandths.
 */
#include "connector/api/capture_dialog.h"

#include <cstdint>

namespace {

int midpoint(int low, int high)
{
    // The sum is taken in 64 bits because two large ints could overflow; the half is cut toward
    // zero, so 101 and 200 give 150.
    return static_cast<int>((static_cast<int64_t>(low) + high) / 2);
}

}  // namespace

bool mapDialog(const CaptureDialog& dialog, const CaptureDeviceInfo& info, int rotate,
               CaptureDevice& device, CaptureLayout* layout)
{
    AxisMapping xMap = dialog.xMap;
    AxisMapping yMap = dialog.yMap;
    // The highest coordinate is one below the size: a width of 1280 gives 1279.
    xMap.captureMax = info.captureWidth - 1;
    yMap.captureMax = info.captureHeight - 1;
    // Tested before anything is written, so a false return leaves layout and device untouched.
    if (info.captureWidth <= 0 || info.captureHeight <= 0 || !xMap.usable() || !yMap.usable())
        return false;

    for (const DialogButton& button : dialog.buttons) {
        ButtonArea area;
        area.action = button.action;
        area.left = xMap.toCapture(button.rect.left);
        area.top = yMap.toCapture(button.rect.top);
        area.right = xMap.toCapture(button.rect.right);
        area.bottom = yMap.toCapture(button.rect.bottom);
        // Appends without clearing, so buttons already in the layout stay.
        layout->buttons.push_back(area);
        if (area.action == "OKAction")
            device.setOkButton(midpoint(area.left, area.right), midpoint(area.top, area.bottom));
    }
    if (dialog.hasCaptureArea) {
        const DialogRect& area = dialog.captureArea;
        layout->hasCaptureArea = true;
        layout->captureArea = {xMap.toCapture(area.left), yMap.toCapture(area.top),
                               xMap.toCapture(area.right), yMap.toCapture(area.bottom)};
        // Mirroring reverses each axis, so right and bottom go first to keep the corners in order.
        if (rotate == 180)
            device.setCaptureArea(xMap.toMirroredThousandths(area.right), yMap.toMirroredThousandths(area.bottom),
                                  xMap.toMirroredThousandths(area.left), yMap.toMirroredThousandths(area.top));
        else
            device.setCaptureArea(xMap.toThousandths(area.left), yMap.toThousandths(area.top),
                                  xMap.toThousandths(area.right), yMap.toThousandths(area.bottom));
    }
    return true;
}
