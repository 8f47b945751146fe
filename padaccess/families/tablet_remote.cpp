/*
 * Describes and drives the pad of a remote session through the answers of the KV_RemoteDrv module.
 * loadDriver binds the module, reads the device description and lets requeryCaps fill
 * m_capabilities; recalcGeometry1 repeats that query and then caps the logical resolution. The
 * feature flags derived there steer what follows: setOption and the virtual-button calls look at
 * the button flag before they touch the module, so they need a loaded driver to have an effect.
 * Two free functions create the tablet object and list the pads of the same module.
 */
#include "padaccess/families/tablet_remote.h"

#include <new>

#include "padaccess/pad/status_codes.h"
#include "padaccess/modules/wintab_enum.h"
#include "utility/lprintf.h"

namespace harvox::padaccess {

namespace {

// Capability bits of the module and the feature flags they give.
constexpr int kCapButtons = 1;       // virtual buttons and click mode
// Without this bit requeryCaps asks for no LCD value at all and leaves the LCD kind at 1 and the
// image format at 0.
constexpr int kCapLcd = 2;           // the pad has an LCD
constexpr int kCapRealTime = 4;      // real-time vectors
// The inverse of kCapRealTime: set when the module does not report real-time vectors.
constexpr uint32_t kFlagNoRealTime = 1;
constexpr uint32_t kFlagButtons = 4;

}  // namespace

KVTabletRemoteTablet::KVTabletRemoteTablet(const char* deviceSpec)
    : KVTabletWintabFamily("RemoteTablet", "KV_RemoteDrv", "KVTabletRemoteTablet", deviceSpec)
{
}

// The steps build on each other: binding gives the module, the description gives the device name,
// and requeryCaps gives the device ID that is checked last.
int KVTabletRemoteTablet::loadDriver(void* context)
{
    static const char kName[] = "KVTabletRemoteTablet::loadDriver";
    int result = 0;
    if (!bindForLoad(context, &result)) {
        return result;
    }
    const char* const modul = m_capabilities.getModulName().c_str();
    try {
        std::vector<char> buffer;
        size_t driverAt = 0;
        if (readDescription(kName, &buffer, &driverAt) < 0) {
            return NO_ACCESS_ERR;
        }
        // The driver name is a string inside the description buffer, starting at the offset that
        // readDescription returned.
        m_capabilities.setDeviceName(buffer.data() + driverAt);
        m_capabilities.setDriverId(6);
        if (requeryCaps() == REMOTE_CAPS_ERR) {
            return REMOTE_CAPS_ERR;
        }
        lprintf3("%s(%s): found device %s\n", kName, modul, m_capabilities.toString().c_str());
        createSemaphore();
    } catch (...) {
        lprintf2("%s(%s): exception during driver initialisation\n", kName, modul);
        result = INTERNAL_ERR;
    }
    // This check also runs after an exception, so an unknown ID turns INTERNAL_ERR into
    // NO_ACCESS_ERR. The ID stays unknown when the module does not answer HX_DVC_DEVICEID.
    if (m_capabilities.getDeviceId() == PAD_UNKNOWN_DEV) {
        lprintf2("%s(): unknown pad ID (%d)\n", kName, m_capabilities.getDeviceId());
        return NO_ACCESS_ERR;
    }
    return result;
}

// The capability bits are the one answer that must exist. Other values are stored only when the
// module gives them, so a refused one does not fail the query.
int KVTabletRemoteTablet::requeryCaps()
{
    int bits = 0;
    if (!readDeviceInt(HX_DVC_CAPABILITIES, &bits)) {
        lprintf2("%s(): invalid KV_RemoteDrv, WTI_CAPABILITIES returned false\n", "KVTabletRemoteTablet::requeryCaps");
        return REMOTE_CAPS_ERR;
    }
    readWintabBasics();
    int resolution = 0;
    if (readDeviceInt(HX_DVC_RESOLUTION, &resolution)) {
        m_capabilities.setResolution(resolution, true);
    }
    // Defaults for a pad without LCD, set on each query so that an earlier kind or format does not
    // survive.
    m_capabilities.setLcdKind(1);
    m_capabilities.setImageFormat(0);
    if ((bits & kCapLcd) != 0) {
        int value = 0, width = 0, height = 0;
        if (readDeviceInt(HX_DVC_COLORDEPTH, &value)) {
            m_capabilities.setColorDepth(value);
        }
        if (readDeviceInt(HX_DVC_LCDWIDTH, &width) && readDeviceInt(HX_DVC_LCDHEIGHT, &height)) {
            m_capabilities.setLcdSize(width, height);
            // A size with a zero side is stored but does not count as an LCD: 0 x 480 keeps kind
            // 1.
            if (width != 0 && height != 0) {
                int fullScreen = 0;
                // Kind 3 needs an answer that is not zero; a refused query and a zero both give 2.
                m_capabilities.setLcdKind(readDeviceInt(HX_DVC_HARDWARE, &fullScreen) && fullScreen != 0 ? 3 : 2);
            }
        }
        std::vector<uint8_t> format;
        if (readDeviceInfo(HX_DVC_IMAGEFORMAT, 20, &format)) {
            m_capabilities.setImageFormat(std::string(format.begin(), format.end()).c_str());
        } else {
            m_capabilities.setImageFormat(2);
        }
    }
    int id = 0;
    if (readDeviceInt(HX_DVC_DEVICEID, &id)) {
        m_capabilities.setDeviceId(id);
    }
    std::vector<uint8_t> serial;
    if (readDeviceInfo(HX_DVC_SERIAL, 20, &serial)) {
        m_capabilities.setSerial(serial.data(), static_cast<int>(serial.size()));
    }
    // Built from nothing on each query: bits 1 give 4 | 1 = 5, bits 5 give 4, bits 2 give 1.
    uint32_t flags = (bits & kCapButtons) != 0 ? kFlagButtons : 0;
    if ((bits & kCapRealTime) == 0) {
        flags |= kFlagNoRealTime;
    }
    m_capabilities.setFeatureFlags(flags);
    readDeviceConfiguration();
    return 0;
}

// The cap must follow the query, which stores the module's resolution again. At 2540 the real
// value stays and the logical one becomes 300; at 300 or below nothing changes.
int KVTabletRemoteTablet::recalcGeometry1()
{
    const int result = requeryCaps();
    if (m_capabilities.getResolution(true) > 300) {
        m_capabilities.setResolution(300, false);
    }
    return result;
}

int KVTabletRemoteTablet::setOption(int option, int value)
{
    static const char kName[] = "KVTabletRemoteTablet::setOption";
    if (const int refused = optionStateCheck(kName)) {
        return refused;
    }
    if (option != 4) {
        return UNSUPPORTED_ERR;
    }
    // A pad without buttons has no click mode, so the option is accepted without asking the
    // module.
    if ((m_capabilities.getFeatureFlags() & kFlagButtons) == 0) {
        return 0;
    }
    // The click mode travels as the buffer argument.
    if (module()->WTInfoA(HX_WTI_DEVICES, HX_DVC_CLICKMODE, reinterpret_cast<void*>(static_cast<intptr_t>(value & 0xFF))) !=
        0) {
        // Any answer but 0 means accepted. Only the low byte was sent, so 0x102 arrives as 2.
        return 0;
    }
    lprintf3("%s(): cannot set ClickMode on TerminalServer, update the driver\n", kName);
    return UNSUPPORTED_ERR;
}

template <typename Call>
int KVTabletRemoteTablet::buttonCall(const char* function, WintabEntry entry, const char* entryName, Call call)
{
    // Quietly accepted where the remote pad offers no buttons.
    if ((m_capabilities.getFeatureFlags() & kFlagButtons) == 0) {
        return 0;
    }
    // Must precede call(), which uses m_wintabAccess without a check of its own.
    if (!m_wintabAccess || !m_wintabAccess->has(entry)) {
        lprintf3("%s(): unsupported feature %s\n", function, entryName);
        return UNSUPPORTED_ERR;
    }
    if (call() == 0) {
        lprintf3("%s(): %s returns error, wrong session\n", function, entryName);
        return SESSION_ERR;
    }
    return 0;
}

int KVTabletRemoteTablet::addVirtualButton(const int* area, int id)
{
    return buttonCall("KVTabletRemoteTablet::addVirtualButton", eWTUAddVirtualButton, "WTUAddVirtualButton",
                      [&] { return m_wintabAccess->WTUAddVirtualButton(area, id); });
}

int KVTabletRemoteTablet::clearVirtualButton()
{
    return buttonCall("KVTabletRemoteTablet::clearVirtualButton", eWTUClearVirtualButton, "WTUClearVirtualButton",
                      [&] { return m_wintabAccess->WTUClearVirtualButton(); });
}

// Returns null when memory runs out; otherwise the caller owns the object.
KVTabletIF* createKVTabletRemoteTablet(const char* configuration)
{
    return new (std::nothrow) KVTabletRemoteTablet(configuration);
}

int enumerateKVTabletRemoteTablet(void* loaderArgument, std::vector<std::string>* descriptions,
                                  std::vector<std::string>* configurations)
{
    return enumerateWintabModule(loaderArgument, "KV_RemoteDrv", descriptions, configurations);
}

}  // namespace harvox::padaccess
