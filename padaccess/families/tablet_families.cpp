/*
 * Creates the pads of each driver family and lists the ones that are attached. The families differ
 * mainly in the texts handed to the shared constructor; loading and talking to the driver are left
 * to the Wintab base class. A factory only constructs a pad, and the caller loads it afterwards.
 * Enumeration goes two ways: some families load one pad and describe what answers, the others hand
 * over to the module's own device list. Tablet PC families can also work out their geometry again
 * after the screen has changed.
 */
#include "padaccess/families/tablet_families.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "padaccess/pad/status_codes.h"
#include "padaccess/modules/wintab_enum.h"
#include "platform/windows/display.h"
#include "utility/lprintf.h"

namespace harvox::padaccess {

namespace {

template <typename Family>
KVTabletIF* create(const char* configuration)
{
    // A failed allocation of the pad gives null instead of an exception. The driver is not loaded
    // here, so a pad is returned even if no device is attached.
    return new (std::nothrow) Family(configuration);
}

// Loads the family's pad once and, when one answers, describes it.
template <typename Family>
int probe(void* loaderArgument, const char* manufacturer, std::vector<std::string>* descriptions,
          std::vector<std::string>* configurations)
{
    // The pad lives only for this call: on every return the unique_ptr destroys it, and the module
    // is released with it.
    std::unique_ptr<Family> pad(new (std::nothrow) Family(nullptr));
    if (!pad || pad->loadDriver(loaderArgument) < 0) {
        return 0;
    }
    std::string name = pad->getCapabilities()->getDeviceName();
    const size_t length = std::strlen(manufacturer);
    // Drops a leading manufacturer in any case, so that it does not appear twice in the Name line:
    // "topaz SigGem" becomes "SigGem". The blank is required, which leaves "StepOverPad" whole.
    // The size test comes first, so that name[length] is a character of the name.
    if (name.size() > length && strncasecmp(name.c_str(), manufacturer, length) == 0 && name[length] == ' ') {
        name.erase(0, length + 1);
    }
    descriptions->push_back("Model = " + name + "\n" + "Manufacturer = " + manufacturer + "\n" + "Name = " +
                            manufacturer + " " + name + "\n");
    // An empty configuration keeps the two lists in step, one entry each per device.
    configurations->emplace_back();
    return 1;
}

}  // namespace

KVTabletWintabFamily::KVTabletWintabFamily(const char* driver, const char* modul, const char* className,
                                           const char* deviceSpec)
{
    m_capabilities.setDriverName(driver);
    m_capabilities.setModulName(modul);
    m_capabilities.setClassName(className);
    // Null means no device text; the member then keeps its initial value instead of being assigned
    // from a null pointer.
    if (deviceSpec != nullptr) {
        m_deviceSpec = deviceSpec;
    }
}

int KVTabletWintabFamily::recalcTabletPCGeometry(bool logLengths)
{
    try {
        WintabInterface* w = module();
        // With a null buffer WTInfoA only reports the size of an item, and 0 means that it is not
        // available. Without a module, an interface or a device name the stored geometry stays as
        // it is.
        if (w == nullptr || w->WTInfoA(HX_WTI_INTERFACE, HX_IFC_WINTABID, nullptr) == 0 ||
            w->WTInfoA(HX_WTI_DEVICES, HX_DVC_NAME, nullptr) == 0) {
            return 0;
        }
        platform::DisplayDescription screen;
        std::string error;
        platform::readDisplay(&screen, &error);
        // The pad is the screen itself, so its LCD size is the desktop's size in pixels.
        m_capabilities.setLcdSize(screen.screenWidth, screen.screenHeight);
        HX_AXIS x{}, y{};
        // Both axes are needed; if either is missing, the earlier physical size is kept as a pair.
        // The conversion to int drops fractions of a millimetre.
        if (w->WTInfoA(HX_WTI_DEVICES, HX_DVC_X, &x) > 0 && w->WTInfoA(HX_WTI_DEVICES, HX_DVC_Y, &y) > 0) {
            m_capabilities.setPhysicalSize(static_cast<int>(WintabConvertAxesToMM(x)),
                                           static_cast<int>(WintabConvertAxesToMM(y)));
        }
        // Reads the stored size back, so the log shows an older one when the axes gave nothing.
        // The fixed name in the text fits because only KVTabletNimbet passes true.
        if (logLengths) {
            int width = 0, height = 0;
            m_capabilities.getPhysicalSize(&width, &height);
            lprintf5("%s(): width %d, height %d\n", "KVTabletNimbet::recalcGeometry1", width, height);
        }
    } catch (...) {
        // An exception ends here with a log line, and the caller still gets 0; what was stored
        // before it stays.
        lprintf2("%s(%s): exception caught\n", "recalcGeometry1", m_capabilities.getModulName().c_str());
    }
    return 0;
}

KVTabletWacom::KVTabletWacom(const char* deviceSpec)
    : KVTabletWintabFamily("Wintab", "Wintab32", "KVTabletWacom", deviceSpec)
{
}

// The module name has to agree with the one in enumerateKVTabletWTavrine, which lists the devices
// that this class then opens.
KVTabletWTavrine::KVTabletWTavrine(const char* deviceSpec)
    : KVTabletWintabFamily("Tavrine", "Tolvane", "KVTabletWTavrine", deviceSpec)
{
}

KVTabletInterlink::KVTabletInterlink(const char* deviceSpec)
    : KVTabletWintabFamily("Interlink Electronics", "Gravlin", "KVTabletInterlink", deviceSpec)
{
}

KVTabletHidDrv::KVTabletHidDrv(const char* deviceSpec)
    : KVTabletWintabFamily("TabletPC HID", "KV_HidDrv", "KVTabletHidDrv", deviceSpec)
{
}

int KVTabletHidDrv::recalcGeometry1()
{
    return recalcTabletPCGeometry(false);
}

KVTabletStepOver::KVTabletStepOver(const char* deviceSpec)
    : KVTabletWintabFamily("StepOver", "KV_SoDrv", "KVTabletStepOver", deviceSpec)
{
}

KVTabletTopaz::KVTabletTopaz(const char* deviceSpec)
    : KVTabletWintabFamily("Topaz", "KV_TzDrv", "KVTabletTopaz", deviceSpec)
{
}

KVTabletNimbet::KVTabletNimbet(const char* deviceSpec)
    : KVTabletWintabFamily("TabletPC", "Nimbet", "KVTabletNimbet", deviceSpec)
{
}

int KVTabletNimbet::recalcGeometry1()
{
    return recalcTabletPCGeometry(true);
}

int KVTabletNimbet::getPnPID(std::string& id)
{
    // The first call, without a buffer, only asks for the length; the second fetches the text. On
    // either failure the caller's string is left untouched.
    const int size = retrieveWintabPNPID(nullptr);
    if (size == 0) {
        return NO_PNP_ID_ERR;
    }
    // One zeroed byte more than announced, so the text is terminated even if the module fills the
    // whole length without a terminator.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    const int length = retrieveWintabPNPID(buffer.data());
    if (length <= 0) {
        return NO_PNP_ID_ERR;
    }
    // Up to the terminator the module may count.
    id.assign(buffer.data(), strnlen(buffer.data(), static_cast<size_t>(std::min(length, size))));
    return 0;
}

KVTabletIF* createKVTabletWacom(const char* configuration)
{
    return create<KVTabletWacom>(configuration);
}
KVTabletIF* createKVTabletWTavrine(const char* configuration)
{
    return create<KVTabletWTavrine>(configuration);
}
KVTabletIF* createKVTabletInterlink(const char* configuration)
{
    return create<KVTabletInterlink>(configuration);
}
KVTabletIF* createKVTabletHidDrv(const char* configuration)
{
    return create<KVTabletHidDrv>(configuration);
}
KVTabletIF* createKVTabletStepOver(const char* configuration)
{
    return create<KVTabletStepOver>(configuration);
}
KVTabletIF* createKVTabletTopaz(const char* configuration)
{
    return create<KVTabletTopaz>(configuration);
}
KVTabletIF* createKVTabletNimbet(const char* configuration)
{
    return create<KVTabletNimbet>(configuration);
}

int enumerateKVTabletWacom(void* loaderArgument, std::vector<std::string>* descriptions,
                           std::vector<std::string>* configurations)
{
    // The text given here is both the Manufacturer line and the prefix that probe removes from the
    // device name; it need not equal the driver text of the constructor.
    return probe<KVTabletWacom>(loaderArgument, "Wacom", descriptions, configurations);
}
int enumerateKVTabletInterlink(void* loaderArgument, std::vector<std::string>* descriptions,
                               std::vector<std::string>* configurations)
{
    return probe<KVTabletInterlink>(loaderArgument, "Interlink", descriptions, configurations);
}
int enumerateKVTabletStepOver(void* loaderArgument, std::vector<std::string>* descriptions,
                              std::vector<std::string>* configurations)
{
    return probe<KVTabletStepOver>(loaderArgument, "StepOver", descriptions, configurations);
}
int enumerateKVTabletTopaz(void* loaderArgument, std::vector<std::string>* descriptions,
                           std::vector<std::string>* configurations)
{
    return probe<KVTabletTopaz>(loaderArgument, "Topaz", descriptions, configurations);
}
int enumerateKVTabletWTavrine(void* loaderArgument, std::vector<std::string>* descriptions,
                              std::vector<std::string>* configurations)
{
    // Here the module supplies descriptions and configurations itself, so more than one device can
    // be listed.
    return enumerateWintabModule(loaderArgument, "Tolvane", descriptions, configurations);
}
int enumerateKVTabletNimbet(void* loaderArgument, std::vector<std::string>* descriptions,
                            std::vector<std::string>* configurations)
{
    return enumerateWintabModule(loaderArgument, "Nimbet", descriptions, configurations);
}

}  // namespace harvox::padaccess
