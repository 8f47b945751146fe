// The device-list exports. Placeholder until the device list lands: no pads.
#include "paddriver/api/tolvane_api.h"

TOLVANE_EXPORT int32_t WTUDeviceList(HX_WINTAB_DEVICE_ENTRY** list)
{
    if (list != nullptr) {
        *list = nullptr;
    }
    return 0;
}

TOLVANE_EXPORT int32_t WTUFreeList(HX_WINTAB_DEVICE_ENTRY*)
{
    return 0;
}
