// The pad search of the driver object. Placeholder until the search lands:
// only the pad remembered in "WTV_Settings" as a host text is tried.
#include <string>

#include "paddriver/api/wtv_wintab.h"
#include "paddriver/protocol/wtvdevice.h"
#include "paddriver/support/pad_registry.h"

int WTVWintab::searchForPad(int& port, std::string& host)
{
    std::string remembered;
    if (ReadRegistryString(hx_reg_root(HX_REG_CLASSES_ROOT), "Software\\QUORVEL\\Pads", "WTV_Settings",
                           remembered) == 0 &&
        remembered.size() > 3 && checkForPad(remembered) != 0) {
        host = remembered;
        return 1;
    }
    port = 0;
    return 0;
}

int WTVWintab::checkForPad(int)
{
    return 0;
}

int WTVWintab::checkForPad(int, bool)
{
    return 0;
}

int WTVWintab::checkForPad(const std::string& host)
{
    try {
        WTVDevice device(nullptr, host.c_str(), 0, mConfiguration, 3, nullptr);
        return adoptPad(&device) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}
