// Display images. This build shows none: an image is refused with the status
// update (1024, -20); an empty one clears the display.
#include "paddriver/protocol/wtvdevice.h"
#include "utility/lprintf.h"

int WTVDevice::putImage(const uint8_t* data, int length)
{
    if (data == nullptr || length <= 0) {
        devClearLcd();
        return 0;
    }
    lprintf2("%s(Image 0x%p, %d): images are not supported\n", "WTVDevice::putImage", static_cast<const void*>(data),
             length);
    sendStatusUpdate(1024, -20);
    return -1;
}

void WTVDevice::devSetImage(const uint8_t*, int, int) {}
