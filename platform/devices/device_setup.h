#pragma once
/* The device-setup functions of the "Ports" class in place of Windows'
   SetupAPI, and the hardware keys of its device nodes, which the
   Configuration Manager module (platform/cfgmgr32) opens.

   The present "Ports" devices are
   - the serial map (HKLM "HARDWARE\DEVICEMAP\SERIALCOMM", serial_port.h):
     each value whose name is the absolute path of an existing file, in the
     map's order, named by its text ("COM7", also "LPT1");
   - then each $HARVOX_SYSFS_DIR/class/tty/ttyS<k> (default /sys) with a
     "device" entry, in the order of k, named "COM<k + 1>", unless the map
     names a device of that name or that path already.
   A device's hardware key holds one value, "PortName" (names compared
   without regard to case): the port name as a string.

   Results follow the Windows calls: the setup functions give 1 or 0 (then
   errno holds the Windows error number: 259 no more items, 87 bad argument,
   122 buffer too small, 8 out of memory); the key functions give the Windows
   error number (0, 2 not found, 6 bad handle, 234 more data). C interface:
   the driver library and the cfgmgr32 module share one table of device
   nodes. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} HxGuid;

/* The class identifier of "Ports". */
extern const HxGuid HX_GUID_DEVCLASS_PORTS;

enum { HX_DIGCF_PRESENT = 0x2 };

typedef struct HxDeviceInfoSet* HxDevInfo;

typedef struct {
    uint32_t size; /* sizeof(HxDevInfoData) */
    HxGuid classGuid;
    uint32_t devInst; /* the device node */
    uintptr_t reserved;
} HxDevInfoData;

/* SetupDiClassGuidsFromNameA: the identifiers of the class of that name
   (compared without regard to case), at most listSize into list; *required
   gets their number. 0 with 122 when the list is too small. */
int hx_setupdi_class_guids_from_name(const char* className, HxGuid* list, uint32_t listSize,
                                     uint32_t* required);
/* SetupDiGetClassDevsA for one class (flags as Windows; the present devices
   are all there are): a new set, or null. */
HxDevInfo hx_setupdi_get_class_devs(const HxGuid* classGuid, uint32_t flags);
/* SetupDiEnumDeviceInfo: the index-th device of the set; 0 with 259 past
   the last. */
int hx_setupdi_enum_device_info(HxDevInfo set, uint32_t index, HxDevInfoData* data);
/* SetupDiDestroyDeviceInfoList. */
int hx_setupdi_destroy_device_info_list(HxDevInfo set);

typedef struct HxDeviceKey* HxDevKey;

/* Opens the hardware key of a device node: 0, or 2 for an unknown node. */
long hx_devnode_open_key(uint32_t devInst, HxDevKey* key);
/* RegQueryValueExA on the key: a string value comes with its terminating
   zero byte; 234 with the size needed when the buffer is too small. */
long hx_devnode_query_value(HxDevKey key, const char* name, uint32_t* type, void* data, uint32_t* size);
long hx_devnode_close_key(HxDevKey key);

#ifdef __cplusplus
}
#endif
