// The device-list exports: the list of every reachable pad as a block of
// entries, and the block handed back.
#include "paddriver/api/device_list.h"
#include "paddriver/api/tolvane_api.h"

TOLVANE_EXPORT int32_t WTUDeviceList(HX_WINTAB_DEVICE_ENTRY** list)
{
    return DeviceList::getDeviceList(list);
}

TOLVANE_EXPORT int32_t WTUFreeList(HX_WINTAB_DEVICE_ENTRY* list)
{
    return DeviceList::freeDeviceList(list);
}
