/*
 * Drives one signature pad through a loaded generic module, moving it between the states eIdle,
 * eConnected and eAcquire. The constructor picks a module from the configuration text, loadDriver
 * opens a session and fills m_capabilities from numbered module properties, and connect,
 * startAcquire, stopAcquire and disconnect then have to run in that order, with stateCheck
 * refusing calls out of turn. Images are stored per state and sent to the pad on transitions, with
 * m_displayCleared avoiding repeated clears. Fields written under m_eventLock, such as m_accepting
 * and m_queued, are handled apart from the module calls, which run without the lock.
 */
#include "padaccess/generic/tablet_generic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <new>

#include "padaccess/pad/status_codes.h"
#include "utility/lprintf.h"
#include "platform/threads/ticks.h"

namespace harvox::padaccess {

namespace {

// Bit of m_acquireFlags that permits changing options and images while in eAcquire; without it
// such changes are refused or ignored until capture stops.
constexpr uint32_t kFlagWhileAcquiring = 0x10;
// Size of the buffers for text properties, terminator included, so a required text may have at
// most 2047 characters.
constexpr int kStringSize = 2048;

}  // namespace

KVTabletGeneric::KVTabletGeneric(const char* configuration) : KVTabletGeneric(configuration, registeredModules()) {}

// A list of unique_ptr cannot be copied, so m_modules refers to the caller's list. That list must
// outlive this object, as m_module points at one of its elements.
KVTabletGeneric::KVTabletGeneric(const char* configuration, const KVGenericModuleList& modules)
    : KVTabletBase(configuration != nullptr ? configuration : ""), m_modules(modules)
{
    m_capabilities.setDriverName("KV_GenericDrv");
    m_capabilities.setClassName("KVTabletGeneric");
    // Only selects a module; no session exists until loadDriver succeeds in creating one.
    lookupAccess(configuration);
}

// Unwinds in reverse order of setup: stop capture, disconnect, free the session. Results are
// ignored, so the session is freed even if the module refuses an earlier step.
KVTabletGeneric::~KVTabletGeneric()
{
    if (m_state == eAcquire) {
        stopAcquisition();
    }
    // eAcquire is tested again because a failed closeDev leaves the state unchanged, and the
    // device still has to be disconnected.
    if (m_state == eConnected || m_state == eAcquire) {
        disconnectDevice();
    }
    if (m_session != nullptr && m_module != nullptr) {
        m_module->freeSession(m_session);
    }
    m_session = nullptr;
    m_module = nullptr;
}

// Three outcomes: a readable identity selects the first module with the same manufacturer and
// model; an unreadable or empty one falls back to the first module in the list; a readable one
// without a match leaves m_module null, which loadDriver reports as NO_ACCESS_ERR.
void KVTabletGeneric::lookupAccess(const char* configuration)
{
    static const char kName[] = "KVTabletGeneric::lookupAccess";
    m_module = nullptr;
    m_deviceConfiguration.clear();
    if (m_modules.empty()) {
        return;
    }
    std::string manufacturer, model, device;
    if (configuration != nullptr && *configuration != '\0') {
        if (KVGenericModule::unpackConfig(configuration, &manufacturer, &model, &device)) {
            for (const auto& candidate : m_modules) {
                if (candidate->manufacturer() == manufacturer && candidate->model() == model) {
                    m_module = candidate.get();
                    m_deviceConfiguration = device;
                    break;
                }
            }
            if (m_module == nullptr) {
                lprintf2("%s(): Cannot find configured Module (Manufacturer %s, Model %s)\n", kName,
                         manufacturer.c_str(), model.c_str());
                // No fallback here: a caller who named a particular module must not silently get a
                // different pad.
                return;
            }
        } else {
            lprintf2("%s(): Cannot unpack the configuration, using the first (default) Generic Device\n", kName);
        }
    }
    if (m_module == nullptr) {
        m_module = m_modules.front().get();
    }
    m_capabilities.setModulName(m_module->path());
}

// Creates the session and reads the device's properties. If reading fails the session is kept and
// the destructor frees it.
int KVTabletGeneric::loadDriver(void* context)
{
    if (m_module == nullptr) {
        return NO_ACCESS_ERR;
    }
    m_loaderArgument = context;
    // An empty device configuration is passed as null, not as an empty string, so the module sees
    // that no particular device was asked for.
    const int created = m_module->createSession(
        context, m_deviceConfiguration.empty() ? nullptr : m_deviceConfiguration.c_str(), &m_session);
    if (created < 0) {
        return created;
    }
    return fillCapabilities();
}

// Queries the module property by property. Required ones end the load with UNSUPPORTED_ERR when
// the query fails; optional ones, such as the serial number, image format and colour depth, just
// keep what was set before.
int KVTabletGeneric::fillCapabilities()
{
    static const char kName[] = "KVTabletGeneric::loadDriver";
    const char* const modul = m_capabilities.getModulName().c_str();
    KVGenericModule& m = *m_module;
    // Default that stays in force unless a display of kind 2 reports its own depth below.
    m_capabilities.setColorDepth(1);
    int version = 0;
    if (m.getVersion(&version) < 0 || version < 1) {
        return UNSUPPORTED_ERR;
    }
    // Reads a required text. A failed query gives UNSUPPORTED_ERR, while an empty text or one
    // without a terminator in the buffer gives NO_ACCESS_ERR, so on 0 the buffer can be used as a
    // C string.
    const auto readString = [&](int id, std::vector<char>* text) {
        text->assign(kStringSize, '\0');
        if (m.getInfoString(m_session, id, text->data(), kStringSize) < 0) {
            return UNSUPPORTED_ERR;
        }
        const auto end = std::find(text->begin(), text->end(), '\0');
        return end == text->begin() || end == text->end() ? NO_ACCESS_ERR : 0;
    };
    std::vector<char> vendor, product;
    int result = readString(3, &vendor);
    if (result == 0) {
        result = readString(2, &product);
    }
    if (result != 0) {
        return result;
    }
    m_capabilities.setDeviceName(std::string(vendor.data()) + " " + product.data());
    char serial[20] = {};
    if (m.getInfoString(m_session, 40, serial, sizeof serial) >= 0) {
        // All 20 bytes are handed over, including the zeros behind a shorter serial number.
        m_capabilities.setSerial(reinterpret_cast<const uint8_t*>(serial), sizeof serial);
    }
    int value = 0;
    if (m.getInfoInt(m_session, 1, &value) < 0) {
        return UNSUPPORTED_ERR;
    }
    m_capabilities.setDeviceId(value);
    if (m.getInfoInt(m_session, 20, &value) < 0) {
        return UNSUPPORTED_ERR;
    }
    // The module's values 0, 1 and 2 become LCD kinds 1, 2 and 3. Kind 2 is the one that the image
    // code in this class acts on; another value leaves the kind untouched.
    if (value == 0) {
        m_capabilities.setLcdKind(1);
    } else if (value == 1) {
        m_capabilities.setLcdKind(2);
        int rect[4];
        if (m.getInfoRect(m_session, 21, rect) < 0) {
            return UNSUPPORTED_ERR;
        }
        // Rectangles arrive as left, right, top, bottom: {10, 330, 20, 260} gives a size of 320 x
        // 240 and an offset of (10, 20).
        m_capabilities.setLcdSize(rect[1] - rect[0], rect[3] - rect[2]);
        m_capabilities.setLcdOffset(rect[0], rect[2]);
        char format[kStringSize] = "bmp";
        if (m.getInfoString(m_session, 23, format, sizeof format) >= 0) {
            // Forces a terminator in case the module filled the whole buffer.
            format[sizeof format - 1] = '\0';
            m_capabilities.setImageFormat(std::string(format));
        }
        if (m.getInfoInt(m_session, 22, &value) >= 0) {
            m_capabilities.setColorDepth(value);
        }
    } else if (value == 2) {
        m_capabilities.setLcdKind(3);
        if (readDisplayArea(kName) < 0) {
            return UNSUPPORTED_ERR;
        }
    }
    if (m.getInfoInt(m_session, 5, &value) < 0) {
        return UNSUPPORTED_ERR;
    }
    m_capabilities.setResolution(value, true);
    if (m.getInfoInt(m_session, 6, &value) < 0) {
        return UNSUPPORTED_ERR;
    }
    m_capabilities.setSampleRate(value, true);
    if (m.getInfoInt(m_session, 4, &value) < 0) {
        return UNSUPPORTED_ERR;
    }
    // The module reports the highest pressure value and the capability holds the number of levels,
    // so 1023 becomes 1024.
    m_capabilities.setMaxPressure(value + 1);
    // Property 9 is requested only from modules of version 2 or later, and property 10 below only
    // from version 3.
    if (version >= 2) {
        if (m.getInfoInt(m_session, 9, &value) < 0) {
            return UNSUPPORTED_ERR;
        }
        const uint32_t flags = m_capabilities.getFeatureFlags();
        // Bit 0 has the inverse sense of the property: with flags 5, a nonzero value gives 4 and
        // zero gives 5. The other bits are preserved.
        m_capabilities.setFeatureFlags(value != 0 ? flags & ~1u : flags | 1u);
    }
    if (version >= 3) {
        std::vector<char> device(kStringSize, '\0');
        if (m.getInfoString(m_session, 10, device.data(), kStringSize) >= 0) {
            device.back() = '\0';
            // Replaces the configuration chosen in lookupAccess by the one the module reports for
            // the open device, so the published identity leads back to that device even when the
            // default was used.
            m_deviceConfiguration = device.data();
            m_capabilities.setConfiguration(m.identity(m_deviceConfiguration));
        }
    } else {
        m_capabilities.setConfiguration(m.identity(""));
    }
    int rect[4];
    if (m.getInfoRect(m_session, 7, rect) < 0) {
        return UNSUPPORTED_ERR;
    }
    int width = rect[1] - rect[0], height = rect[3] - rect[2];
    // A width or height that is not positive is logged and raised to 1, so the load goes on with a
    // usable size instead of failing.
    if (width <= 0) {
        lprintf2("%s(%s): illegal Tablet Width %d\n", kName, modul, width);
        width = 1;
    }
    if (height <= 0) {
        lprintf2("%s(%s): illegal Tablet Height %d\n", kName, modul, height);
        height = 1;
    }
    m_capabilities.setTabletSize(width, height);
    m_capabilities.setDriverId(7);
    lprintf3("%s(%s): found device %s\n", kName, modul, m_capabilities.toString().c_str());
    // Device id 0 stands for an unknown device. The load is rejected only after the capabilities
    // are filled and logged, and stateCheck refuses the same id later.
    return m_capabilities.getDeviceId() != 0 ? 0 : NO_ACCESS_ERR;
}

// Shared by loading and reloadTablet; the function name passed in is used only for the log. A
// width or height of exactly 0 is replaced by 1.
int KVTabletGeneric::readDisplayArea(const char* function)
{
    int rect[4];
    if (m_module->getInfoRect(m_session, 21, rect) < 0) {
        return UNSUPPORTED_ERR;
    }
    int width = rect[1] - rect[0], height = rect[3] - rect[2];
    const char* const modul = m_capabilities.getModulName().c_str();
    if (width == 0) {
        lprintf2("%s(%s): illegal LCD Width %d\n", function, modul, 0);
        width = 1;
    }
    if (height == 0) {
        lprintf2("%s(%s): illegal LCD Height %d\n", function, modul, 0);
        height = 1;
    }
    m_capabilities.setLcdSize(width, height);
    m_capabilities.setLcdOffset(rect[0], rect[2]);
    return 0;
}

// Returns true when the caller is finished and must return *result, false when the transition
// should go ahead. Being in the target state already counts as success: connect in eConnected
// gives 0, whereas connect in eAcquire gives SESSION_ERR because only eIdle may lead there.
bool KVTabletGeneric::stateCheck(const char* function, const char* verb, int target, int from, int* result)
{
    const char* const device = m_capabilities.getDeviceName().c_str();
    if (m_module == nullptr || m_session == nullptr) {
        lprintf3("%s() - no AccessModule / Sessiomn, no Pad\n", function);
        *result = NO_ACCESS_ERR;
        return true;
    }
    if (m_capabilities.getDeviceId() == 0) {
        lprintf3("%s(%s): cannot %s, wrong device(PAD_UNKNOWN_DEV)\n", function, device, verb);
        *result = NO_ACCESS_ERR;
        return true;
    }
    if (m_state == target) {
        *result = 0;
        return true;
    }
    if (m_state != from) {
        lprintf3("%s(%s): cannot %s, wrong state(%s)\n", function, device, verb, stateName());
        *result = SESSION_ERR;
        return true;
    }
    return false;
}

int KVTabletGeneric::connect()
{
    int result = 0;
    if (stateCheck("KVTabletGeneric::connect", "connect", eConnected, eIdle, &result)) {
        return result;
    }
    // -1 marks that no acquisition has started on this connection.
    m_acquireTime = -1;
    result = m_module->connectDev(m_session);
    if (result != 0) {
        return result;
    }
    // Set only after the module reports 0; any other result, positive ones included, leaves the
    // state at eIdle.
    m_state = eConnected;
    return 0;
}

int KVTabletGeneric::disconnect()
{
    int result = 0;
    if (stateCheck("KVTabletGeneric::disconnect", "disconnect", eIdle, eConnected, &result)) {
        return result;
    }
    return disconnectDevice();
}

// Does the work without a state check, so the destructor can call it from eAcquire as well.
int KVTabletGeneric::disconnectDevice()
{
    m_acquireTime = -1;
    // The idle image has to be sent before disconnectDev, while the device is still connected.
    if (m_capabilities.getLcdKind() == 2) {
        if (m_idleImage.empty()) {
            clearDisplay();
        } else {
            showImage(m_idleImage);
        }
    }
    const int result = m_module->disconnectDev(m_session);
    if (result != 0) {
        return result;
    }
    m_state = eIdle;
    return 0;
}

// Prepares callbacks, display, clip area, scaling and the window hook before openDev, so that
// everything is in place when the first event arrives. The state becomes eAcquire only once
// openDev has succeeded.
int KVTabletGeneric::startAcquire(HX_HWND window)
{
    static const char kName[] = "KVTabletGeneric::startAcquire";
    int result = 0;
    if (stateCheck(kName, "startAcquire", eAcquire, eConnected, &result)) {
        return result;
    }
    const bool whileAcquiring = (m_acquireFlags & kFlagWhileAcquiring) != 0;
    m_module->setCallback(m_session, KVGT_VectorCallback, KVGT_ButtonCallback, KVGT_ErrorCallback, this);
    m_module->setInfoInt(m_session, 8, whileAcquiring ? 0 : 1);
    if (m_capabilities.getLcdKind() == 2) {
        if (m_captureImage.empty()) {
            m_module->clearImage(m_session);
            // Without the flag the display is recorded as not cleared, which makes stopAcquisition
            // send another clear when capture ends.
            m_displayCleared = whileAcquiring;
        } else {
            showImage(m_captureImage);
        }
    }
    // A negative left or top means that no capture area was set, and the module's clip rectangle
    // is left alone.
    if (m_captureArea[0] >= 0 && m_captureArea[1] >= 0) {
        int w = 0, h = 0;
        m_capabilities.getTabletSize(&w, &h, true);
        // Capture areas are in thousandths of the tablet size, rounded to the nearest unit: 333 on
        // a width of 1200 gives 399.6 + 0.5, cut to 400.
        const auto scale = [](int value, int size) { return static_cast<int>(value * static_cast<double>(size) / 1000 + 0.5); };
        const int left = scale(m_captureArea[0], w), right = scale(m_captureArea[2], w);
        const int top = scale(m_captureArea[1], h), bottom = scale(m_captureArea[3], h);
        const int set = m_module->setInfoRect(m_session, 28, left, right, top, bottom);
        // A refused clip rectangle is only logged; acquisition continues without it.
        if (set < 0) {
            lprintf3("%s(): cannot set ClipRect (%d, %d, %d, %d), rc %d\n", kName, left, right, top, bottom, set);
        }
    }
    const int physical = m_capabilities.getResolution(true);
    // Ratio of the two stored resolutions, for example 500 / 1000 = 0.5. A physical value of 0 or
    // less would make the division meaningless, so the factor is then 1.
    m_scaleX = m_scaleY = physical > 0 ? static_cast<double>(m_capabilities.getResolution(false)) / physical : 1.0;
    lprintf3("%s(): transformation factor X %f, Y %f\n", kName, m_scaleX, m_scaleY);
    m_acquireTime = static_cast<int32_t>(std::time(nullptr));
    m_startTicks = platform::tickCount();
    {
        std::lock_guard<std::mutex> lock(m_eventLock);
        // Events left from an earlier acquisition are dropped before new ones are accepted.
        m_queued.clear();
        m_posted = false;
        m_accepting = true;
        if (window != nullptr) {
            m_hWnd = window;
            // The property is attached before the procedure is swapped, so WindowProcedure can
            // find this object from its first message on.
            hx_win_set_property(window, "KVTablet_Generic", this);
            m_oldProc = hx_win_set_procedure(window, WindowProcedure);
        }
    }
    result = m_module->openDev(m_session, window);
    // Takes back the event, window and callback setup; the state is still eConnected, so the
    // caller may try again.
    if (result != 0) {
        {
            std::lock_guard<std::mutex> lock(m_eventLock);
            m_accepting = false;
            m_queued.clear();
        }
        releaseWindow();
        m_module->setCallback(m_session, nullptr, nullptr, nullptr, nullptr);
        m_acquireTime = -1;
        return result;
    }
    std::lock_guard<std::mutex> lock(m_eventLock);
    m_state = eAcquire;
    return 0;
}

int KVTabletGeneric::stopAcquire()
{
    int result = 0;
    if (stateCheck("KVTabletGeneric::stopAcquire", "stopAcquire", eConnected, eAcquire, &result)) {
        return result;
    }
    return stopAcquisition();
}

// Closes the device first. If that fails, callbacks, window hook and state stay as they were and
// the stop can be repeated.
int KVTabletGeneric::stopAcquisition()
{
    const int result = m_module->closeDev(m_session);
    if (result != 0) {
        return result;
    }
    {
        std::lock_guard<std::mutex> lock(m_eventLock);
        m_accepting = false;
        m_queued.clear();
        // Changed together with m_accepting under the lock, so a thread holding it sees both
        // values agree.
        m_state = eConnected;
    }
    releaseWindow();
    m_module->setCallback(m_session, nullptr, nullptr, nullptr, nullptr);
    m_scaleX = m_scaleY = 1.0;
    if (m_capabilities.getLcdKind() == 2) {
        clearDisplay();
    }
    return 0;
}

void KVTabletGeneric::showImage(const std::vector<uint8_t>& image)
{
    m_module->setImage(m_session, image.data(), static_cast<uint32_t>(image.size()));
    m_displayCleared = false;
}

// Skips the module call when the display is known to be blank; showImage resets that knowledge.
void KVTabletGeneric::clearDisplay()
{
    if (!m_displayCleared) {
        m_module->clearImage(m_session);
        m_displayCleared = true;
    }
}

int KVTabletGeneric::clearLcd()
{
    if (m_displayCleared) {
        return 0;
    }
    const int result = m_module != nullptr ? m_module->clearImage(m_session) : NO_ACCESS_ERR;
    m_displayCleared = true;
    return result;
}

// Destination 0 is the idle image, 1 the capture image and 2 a one-off image that is shown but not
// stored. An empty image means a cleared display. The four unnamed arguments are ignored.
int KVTabletGeneric::setBackgroundImage(int destination, const void* data, int length, int, int, int, int)
{
    static const char kName[] = "KVTabletGeneric::setBackgroundImage";
    if (m_capabilities.getLcdKind() != 2) {
        lprintf3("%s(): Device has no LCD, return UNSUPPORTED_ERR\n", kName);
        return UNSUPPORTED_ERR;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Null data or a length of 0 or less makes both iterators equal, which yields an empty image.
    const std::vector<uint8_t> image(bytes, bytes != nullptr && length > 0 ? bytes + length : bytes);
    const bool whileAcquiring = (m_acquireFlags & kFlagWhileAcquiring) != 0;
    const auto showOrClear = [this](const std::vector<uint8_t>& shown) {
        if (shown.empty()) {
            clearDisplay();
        } else {
            showImage(shown);
        }
    };
    switch (destination) {
    case 0:
        m_idleImage = image;
        // In the other states the image is only stored, and disconnectDevice shows it later.
        if (m_session != nullptr && m_state == eIdle) {
            showOrClear(m_idleImage);
        }
        return 0;
    case 1:
        m_captureImage = image;
        if (m_session != nullptr && m_state == eAcquire) {
            if (!whileAcquiring) {
                lprintf3("%s(): cannot overwrite background image in capture mode, return SESSION_ERR\n", kName);
                return SESSION_ERR;
            }
            showOrClear(m_captureImage);
        }
        return 0;
    case 2:
        if (m_session == nullptr || m_state == eIdle) {
            lprintf3("%s(): cannot overwrite background image in idle mode, return SESSION_ERR\n", kName);
            return SESSION_ERR;
        }
        if (m_state == eAcquire && !whileAcquiring) {
            // Reports success without drawing, since the display belongs to the running capture.
            return 0;
        }
        showOrClear(image);
        return 0;
    default:
        lprintf3("%s(): unsupported image dest (%d), return PARAMETER_ERR\n", kName, destination);
        return PARAMETER_ERR;
    }
}

int KVTabletGeneric::setBackgroundText(const char*, int, int)
{
    lprintf3("%s(): unsupported function, return UNSUPPORTED_ERR\n", "KVTabletGeneric::setBackgroundText");
    return UNSUPPORTED_ERR;
}

int KVTabletGeneric::setOption(int option, int value)
{
    static const char kName[] = "KVTabletGeneric::setOption";
    if (m_session == nullptr || m_state == eIdle) {
        lprintf3("%s(): cannot overwrite options in idle mode, return SESSION_ERR\n", kName);
        return SESSION_ERR;
    }
    if (m_state == eAcquire && (m_acquireFlags & kFlagWhileAcquiring) == 0) {
        lprintf3("%s(): cannot overwrite options in capture mode, return SESSION_ERR\n", kName);
        return SESSION_ERR;
    }
    // Indexed by option: 0 sets module property 25, 1 sets 24 and 2 sets 26.
    static const int kProperties[] = {25, 24, 26};
    switch (option) {
    case 0:
    case 1:
    case 2:
        return m_module->setInfoInt(m_session, kProperties[option], value);
    case 3:
        lprintf3("%s(): Unknown oprtion %d, return UNSUPPORTED_ERR\n", kName, option);
        return UNSUPPORTED_ERR;
    case 4:
    case 5:
        return UNSUPPORTED_ERR;
    default:
        lprintf2("%s(): Unknown option %d, return UNSUPPORTED_ERR\n", kName, option);
        return UNSUPPORTED_ERR;
    }
}

// Recomputes the physical size and, unless the LCD kind is 1, the display area from the open
// session. It needs loadDriver to have stored a resolution.
int KVTabletGeneric::reloadTablet()
{
    if (m_module == nullptr || m_session == nullptr) {
        return NO_ACCESS_ERR;
    }
    int rect[4];
    const int resolution = m_capabilities.getResolution(true);
    if (resolution <= 0 || m_module->getInfoRect(m_session, 7, rect) < 0) {
        return UNSUPPORTED_ERR;
    }
    // Units divided by units per inch, times 25.4, gives whole millimetres, rounded down: 3000
    // units at 1000 per inch are 76.2, stored as 76.
    m_capabilities.setPhysicalSize(static_cast<int>((rect[1] - rect[0]) * 25.4 / resolution),
                                   static_cast<int>(std::abs(rect[3] - rect[2]) * 25.4 / resolution));
    if (m_capabilities.getLcdKind() == 1) {
        return 0;
    }
    return readDisplayArea("KVTabletGeneric::reloadTablet");
}

int KVTabletGeneric::enumerator(void* loaderArgument, std::vector<std::string>* descriptions,
                                std::vector<std::string>* configurations)
{
    return enumerator(registeredModules(), loaderArgument, descriptions, configurations);
}

// Collects the devices of the given modules. A module that fails is skipped, so the result is the
// number of devices found, 0 if there are none, and not a module's error.
int KVTabletGeneric::enumerator(const KVGenericModuleList& modules, void* loaderArgument,
                                std::vector<std::string>* descriptions, std::vector<std::string>* configurations)
{
    descriptions->clear();
    configurations->clear();
    for (const auto& module : modules) {
        // Filled per module first, so that entries from a failing module do not reach the caller's
        // lists.
        std::vector<std::string> found, identities;
        if (module->getDeviceList(loaderArgument, &found, &identities) < 0) {
            continue;
        }
        // Descriptions and configurations belong together by index; one module with unequal counts
        // would shift the pairs of those after it.
        if (found.size() != identities.size()) {
            lprintf3("%s(%s): improper implementation getDeviceList()\n", "KVTabletGeneric::enumerator",
                     module->path().c_str());
            continue;
        }
        descriptions->insert(descriptions->end(), found.begin(), found.end());
        configurations->insert(configurations->end(), identities.begin(), identities.end());
    }
    return static_cast<int>(descriptions->size());
}

KVTabletIF* createKVTabletGeneric(const char* configuration)
{
    // Null when memory for the object runs out. The caller owns the result and still has to call
    // loadDriver on it.
    return new (std::nothrow) KVTabletGeneric(configuration);
}

}  // namespace harvox::padaccess
