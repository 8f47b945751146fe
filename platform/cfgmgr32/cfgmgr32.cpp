/*
 * Checks that a request asks for no more than a read of an existing hardware key, then passes the
 * node to hx_devnode_open_key and translates its result into a CONFIGRET.
 */
#include "platform/cfgmgr32/cfgmgr32.h"

#include <type_traits>

extern "C" uint32_t CM_Open_DevNode_Key(uint32_t devInst, uint32_t access, uint32_t profile, uint32_t disposition,
                                        HxDevKey* key, uint32_t flags)
{
    if (key == nullptr) {
        return HX_CR_INVALID_POINTER;
    }
    // Any subset of the HX_KEY_READ bits passes, even 0; one bit outside it is refused.
    if (disposition != HX_REG_DISPOSITION_OPEN_EXISTING || flags != HX_CM_REGISTRY_HARDWARE || profile != 0 ||
        (access & ~static_cast<uint32_t>(HX_KEY_READ)) != 0) {
        return HX_CR_NO_SUCH_REGISTRY_KEY;
    }
    switch (hx_devnode_open_key(devInst, key)) {
    case 0:
        return HX_CR_SUCCESS;
    case 2:
        return HX_CR_NO_SUCH_DEVNODE;
    default:
        return HX_CR_NO_SUCH_REGISTRY_KEY;
    }
}

// The callers' function type and the export stay in step.
static_assert(std::is_same<decltype(&CM_Open_DevNode_Key), HxCM_Open_DevNode_Key>::value, "entry point type");
