#pragma once
/* The "cfgmgr32" module (libcfgmgr32.so) that the pad driver loads at run
   time for the port enumeration: CM_Open_DevNode_Key opens the hardware key
   of a device node of platform/devices/device_setup.h. */
#include <stdint.h>

#include "platform/devices/device_setup.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    HX_CR_SUCCESS = 0x00,
    HX_CR_INVALID_POINTER = 0x03,
    HX_CR_NO_SUCH_DEVNODE = 0x0D,
    HX_CR_NO_SUCH_REGISTRY_KEY = 0x2E,
};
enum { HX_REG_DISPOSITION_OPEN_EXISTING = 1 };
enum { HX_CM_REGISTRY_HARDWARE = 0 };
enum { HX_KEY_READ = 0x20019 };

/* (device node, access, hardware profile (0 the current one), disposition,
   key out, flags): a CONFIGRET. Only existing hardware keys are opened, for
   reading. */
typedef uint32_t (*HxCM_Open_DevNode_Key)(uint32_t devInst, uint32_t access, uint32_t profile,
                                           uint32_t disposition, HxDevKey* key, uint32_t flags);

#ifdef __cplusplus
}
#endif
