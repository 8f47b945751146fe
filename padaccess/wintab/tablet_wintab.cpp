/*
 * Runs a pad through its Wintab module, from loading and describing it to connecting, setting
 * options and disconnecting. loadDriver binds the module, fills m_capabilities from its answers,
 * opens a named semaphore and checks the monitors; if the device id ends as PAD_UNKNOWN_DEV,
 * connect refuses the pad. connect moves m_state from eIdle to eConnected and disconnect1 moves it
 * back, with the semaphore held in between unless the LCD kind is 3. Flags, options and reloading
 * depend on that state, so the order is load, connect, use, disconnect.
 */
#include "padaccess/wintab/tablet_wintab.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "padaccess/wintab/monitor_configuration.h"
#include "padaccess/pad/status_codes.h"
#include "padaccess/modules/wintab_module_search.h"
#include "platform/windows/display.h"
#include "platform/threads/thread.h"
#include "utility/config/kvconfig.h"
#include "utility/lprintf.h"

namespace harvox::padaccess {

namespace {

const char kNoAccess[] = "%s() - no WintabAccess, no Pad\n";
// The last two fields bring their own leading underscore when they are present, so an empty one
// leaves no gap in the name.
const char kSemaphoreFormat[] = "Global\\de_Quorvel_KVTablet_%s_%s%s%s";
const int kSemaphoreWaitMs = 1000;

// Gives -1, which means no forced monitor, unless the file opens and holds the entry.
int readMonitorIndex()
{
    ConfigData* config = nullptr;
    int index = -1;
    if (cfg_init(&config, "Tablet.ini") == 0) {
        int value = 0;
        if (getint(config, "MonitorIndex", &value) == 0) {
            index = value;
        }
    }
    cfg_free(&config);
    return index;
}

}  // namespace

// The index is read once per object; a later change to Tablet.ini has no effect on a pad that
// already exists.
KVTabletWintab::KVTabletWintab() : m_monitorIndex(readMonitorIndex())
{
    m_capabilities.setClassName("KVTabletWintab");
}

KVTabletWintab::~KVTabletWintab()
{
    // The order matters: disconnect1 still needs the module and gives back the semaphore, so both
    // are released after it. The state is tested again after stopAcquire1 because that call can
    // change it. Exceptions end here, since one that left a destructor would terminate the
    // program.
    try {
        // Also a start whose message was not handled yet: the window must not
        // keep pointing at this object.
        if (m_state == eAcquire || m_hWnd != nullptr || m_DefWndProc != nullptr) {
            stopAcquire1();
        }
        if (m_state == eConnected) {
            disconnect1();
        }
        freeWintabAccess();
        m_hSynch.close();
    } catch (...) {
        lprintf1("%s(%s): caught exception\n", "KVTabletWintab::~KVTabletWintab",
                 m_capabilities.getDeviceName().c_str());
    }
}

// True tells the caller to stop and return NO_ACCESS_ERR; the log line then carries the caller's
// name.
bool KVTabletWintab::hasNoAccess(const char* function)
{
    if (m_wintabAccess) {
        return false;
    }
    lprintf3(kNoAccess, function);
    return true;
}

void KVTabletWintab::freeWintabAccess()
{
    if (m_wintabAccess) {
        // The arrow calls act on the object itself, and the last call deletes it. Without an
        // object nothing happens, so the method can be repeated freely.
        m_wintabAccess->release();
        m_wintabAccess->reset();
        m_wintabAccess.reset();
    }
}

int KVTabletWintab::createWintabAccess(void* loaderArgument)
{
    // The old access goes first, so it is lost even when the empty module name then refuses a new
    // one.
    freeWintabAccess();
    if (m_capabilities.getModulName().empty()) {
        return NO_ACCESS_ERR;
    }
    m_wintabAccess = std::make_unique<WintabAccess>();
    return createWintabInterface(m_wintabAccess.get(), loaderArgument, m_capabilities.getModulName(), m_deviceSpec);
}

// A desktop that cannot be read counts as no tablet PC.
bool KVTabletWintab::isTabletPC()
{
    platform::DisplayDescription display;
    std::string error;
    return platform::readDisplay(&display, &error) && display.tabletPc;
}

// Puts the device text and the driver text into one buffer, joined by a blank, with *driverAt
// marking where the driver text begins. A device text of 4 bytes including its terminator gets the
// blank at index 3, and the driver text starts at 4. The caller can thus read the joined text from
// the start or the driver text alone.
int KVTabletWintab::readDescription(const char* logName, std::vector<char>* buffer, size_t* driverAt)
{
    const std::string& modul = m_capabilities.getModulName();
    WintabInterface& w = *module();
    // A null buffer asks for the size only. Negative answers become 0 because the sizes are added
    // up for the allocation below.
    const int deviceSize = std::max(0, w.WTInfoA(HX_WTI_INTERFACE, HX_IFC_WINTABID, nullptr));
    const int driverSize = std::max(0, w.WTInfoA(HX_WTI_DEVICES, HX_DVC_NAME, nullptr));
    if (deviceSize <= 0 && driverSize <= 0) {
        return NO_ACCESS_ERR;
    }
    // The three extra bytes leave room for the blank and the terminator even when the device text
    // arrives without one.
    buffer->assign(static_cast<size_t>(deviceSize + driverSize + 3), '\0');
    if (deviceSize == 0) {
        lprintf2("%s(%s): no device found\n", logName, modul.c_str());
    } else {
        w.WTInfoA(HX_WTI_INTERFACE, HX_IFC_WINTABID, buffer->data());
        (*buffer)[static_cast<size_t>(deviceSize)] = '\0';
        lprintf4("%s(%s): found device (%s)\n", logName, modul.c_str(), buffer->data());
    }
    *driverAt = 0;
    // Without a driver text *driverAt stays 0, and the caller then reads the device text as the
    // name.
    if (driverSize == 0) {
        lprintf2("%s(%s): no driver found\n", logName, modul.c_str());
        return 0;
    }
    size_t at = 0;
    if (deviceSize > 0) {
        // The blank goes onto the device text's terminator, or after its last byte.
        at = (*buffer)[static_cast<size_t>(deviceSize - 1)] == '\0' ? static_cast<size_t>(deviceSize - 1)
                                                                   : static_cast<size_t>(deviceSize);
        (*buffer)[at++] = ' ';
    }
    w.WTInfoA(HX_WTI_DEVICES, HX_DVC_NAME, buffer->data() + at);
    (*buffer)[at + static_cast<size_t>(driverSize)] = '\0';
    *driverAt = at;
    lprintf4("%s(%s): found driver (%s)\n", logName, modul.c_str(), buffer->data() + at);
    return 0;
}

// False makes loadDriver return *result at once. An access object that already exists is not bound
// again; the device id alone then decides between 0 and NO_ACCESS_ERR.
bool KVTabletWintab::bindForLoad(void* context, int* result)
{
    if (m_wintabAccess) {
        *result = m_capabilities.getDeviceId() == PAD_UNKNOWN_DEV ? NO_ACCESS_ERR : 0;
        return false;
    }
    *result = createWintabAccess(context);
    // The tests run from left to right, so isLoaded() is not called on a null module.
    return *result >= 0 && module() != nullptr && module()->isLoaded();
}

void KVTabletWintab::readWintabBasics()
{
    WintabInterface& w = *module();
    uint16_t interfaceVersion = 0, implementation = 0;
    w.WTInfoA(HX_WTI_INTERFACE, HX_IFC_SPECVERSION, &interfaceVersion);
    w.WTInfoA(HX_WTI_INTERFACE, HX_IFC_IMPLVERSION, &implementation);
    // The interface version fills the upper 16 bits and the implementation the lower: 0x0104 and
    // 0x0002 give 0x01040002.
    m_wintabVersion = (static_cast<uint32_t>(interfaceVersion) << 16) | implementation;
    uint32_t rate = 0;
    if (w.WTInfoA(HX_WTI_DEVICES, HX_DVC_PKTRATE, &rate) > 0) {
        m_capabilities.setSampleRate(static_cast<int>(rate), true);
    }
    HX_AXIS pressure{}, x{}, y{};
    if (w.WTInfoA(HX_WTI_DEVICES, HX_DVC_NPRESSURE, &pressure) > 0) {
        m_capabilities.setMaxPressure(pressure.axMax);
    }
    // The size is set only when both axes answer, so a width is never stored with a height
    // missing.
    if (w.WTInfoA(HX_WTI_DEVICES, HX_DVC_X, &x) > 0 && w.WTInfoA(HX_WTI_DEVICES, HX_DVC_Y, &y) > 0) {
        m_capabilities.setPhysicalSize(static_cast<int>(WintabConvertAxesToMM(x)),
                                       static_cast<int>(WintabConvertAxesToMM(y)));
    }
}

int KVTabletWintab::loadDriver(void* context)
{
    static const char kName[] = "KVTabletWintab::loadDriver";
    int result = 0;
    if (!bindForLoad(context, &result)) {
        return result;
    }
    const std::string& modul = m_capabilities.getModulName();
    try {
        std::vector<char> buffer;
        size_t driverAt = 0;
        if (readDescription(kName, &buffer, &driverAt) < 0) {
            return NO_ACCESS_ERR;
        }
        // These values are set before setupDevice, so whatever it writes for the particular device
        // replaces them.
        m_capabilities.setColorDepth(1);
        m_capabilities.setDriverId(1);
        readWintabBasics();
        m_capabilities.setResolution(300, true);
        m_capabilities.setDeviceName(buffer.data() + driverAt);
        // Gets the joined text, device and driver, while the device name above is the driver part
        // alone when there is one.
        setupDevice(buffer.data());
        lprintf3("%s(%s): found device %s\n", kName, modul.c_str(), m_capabilities.toString().c_str());
        // The name is built from the driver and device names, so this follows the steps that set
        // them. A failure does not fail the load; it surfaces in connect, where getSemaphore
        // refuses an object that is not open.
        createSemaphore();
        // The check reads the device id and the physical size from the record and so comes last. A
        // mismatch is kept as PAD_UNKNOWN_DEV, which turns the result below into NO_ACCESS_ERR.
        if (!CheckFullScreenConfiguration(&m_capabilities, m_monitorIndex)) {
            m_capabilities.setDeviceId(PAD_UNKNOWN_DEV);
        }
    } catch (...) {
        lprintf2("%s(%s): exception during driver initialisation\n", kName, modul.c_str());
        return INTERNAL_ERR;
    }
    return m_capabilities.getDeviceId() == PAD_UNKNOWN_DEV ? NO_ACCESS_ERR : result;
}

void KVTabletWintab::deviceGetLcdSize(int* width, int* height)
{
    if (module() == nullptr) {
        return;
    }
    // Locals take the answer, so a call that returns 0 or throws leaves the caller's values as
    // they were.
    int w = 640, h = 480;
    try {
        if (module()->WTUGetLcdSize(&w, &h) != 0) {
            *width = w;
            *height = h;
        }
    } catch (...) {
        lprintf2("%s(%s): exception in WTUGetLcdSize()\n", "KVTabletWintab::deviceGetLcdSize",
                 m_capabilities.getModulName().c_str());
    }
}

void KVTabletWintab::setupTavrineDevice()
{
    describeExternalLcd(22, 640, 480);
    int width = 0, height = 0;
    m_capabilities.getLcdSize(&width, &height);
    // The width is read back from the record; 800 selects 16 bits of colour, and with other widths
    // the depth already in the record stays.
    if (width == 800) {
        m_capabilities.setColorDepth(16);
    }
    m_capabilities.setResolution(2540, true);
    std::vector<uint8_t> value;
    if (readDeviceInfo(HX_DVC_SERIAL, 20, &value)) {
        m_capabilities.setSerial(value.data(), static_cast<int>(value.size()));
    }
    if (readDeviceInfo(HX_DVC_PNPID, 256, &value)) {
        m_capabilities.setFactoryId(value.data(), static_cast<int>(value.size()));
    }
    readHardwareHandleName();
    if (readDeviceInfo(HX_DVC_DEVICEPATH, 260, &value)) {
        // Passing through c_str() ends the path at the first zero byte, should the answer contain
        // bytes after the text.
        m_capabilities.setDevicePathname(std::string(value.begin(), value.end()).c_str());
    }
    m_capabilities.setImageFormat(2);
    readDeviceConfiguration();
}

// Repeating the call on a connected pad returns 0 and does nothing. Flags that the module refuses
// are only logged, and the connection stands; a refused WTUConnect undoes it.
int KVTabletWintab::connect()
{
    static const char kName[] = "KVTabletWintab::connect";
    if (hasNoAccess(kName)) {
        return NO_ACCESS_ERR;
    }
    if (m_state == eConnected) {
        return 0;
    }
    const char* const device = m_capabilities.getDeviceName().c_str();
    if (m_state != eIdle) {
        lprintf3("%s(%s): cannot connect, wrong state(%s)\n", kName, device, stateName());
        return SESSION_ERR;
    }
    if (m_capabilities.getDeviceId() == PAD_UNKNOWN_DEV) {
        lprintf3("%s(%s): cannot connect, wrong device(PAD_UNKNOWN_DEV)\n", kName, device);
        return NO_ACCESS_ERR;
    }
    // Both a timeout and an object that is not open are reported as IN_USE_ERR. disconnect1 tests
    // the LCD kind in the same way, so the kind must not change while connected or taking and
    // giving back no longer pair up.
    if (m_capabilities.getLcdKind() != 3 && getSemaphore() != 0) {
        return IN_USE_ERR;
    }
    m_acquireTime = -1;
    // Set before WTUConnect because disconnect1 accepts no state but eConnected; undoing a failed
    // connect would otherwise be refused with the semaphore still held.
    m_state = eConnected;
    lprintf4("%s(): state changed to connected\n", kName);
    WintabInterface& w = *module();
    if (w.has(eWTUConnect) && w.WTUConnect(&m_hCtx) == 0) {
        lprintf3("%s(%s): Cannot connect to Tablet, WTUConnect returned 0\n", kName, device);
        disconnect();
        return NO_ACCESS_ERR;
    }
    try {
        if (w.has(eWTUSetFlags)) {
            // The polling bit is added to the value sent, while m_acquiryFlags stays as it was
            // set.
            const uint32_t flags = m_acquiryFlags | (m_capabilities.isPolling() ? kFlagPolling : 0);
            if (w.WTUSetFlags(flags) == 0) {
                lprintf3("%s(%s): Cannot set Tablet flags, WTUSetFlags returned 0\n", kName, device);
            }
        } else if (w.has(eWTUSetInkVisible)) {
            // A module without WTUSetFlags learns only about the ink, with the meaning reversed:
            // the flag says invisible, the argument says visible.
            if (w.WTUSetInkVisible((m_acquiryFlags & kFlagInkInvisible) == 0) == 0) {
                lprintf3("%s(%s): Cannot set Ink visible, WTUSetInkVisible returned 0\n", kName, device);
            }
        }
    } catch (...) {
        lprintf3(w.has(eWTUSetFlags) ? "%s(%s): exception in WTUSetFlags\n" : "%s(%s): exception in WTUSetInkVisible\n",
                 kName, device);
    }
    return 0;
}

// Requires the connected state, so a second call in a row returns SESSION_ERR and does not release
// the semaphore twice.
int KVTabletWintab::disconnect1()
{
    static const char kName[] = "KVTabletWintab::disconnect1";
    if (hasNoAccess(kName)) {
        return NO_ACCESS_ERR;
    }
    if (m_state != eConnected) {
        lprintf3("%s(%s): cannot disconnect, wrong state(%s)\n", kName, m_capabilities.getDeviceName().c_str(),
                 stateName());
        return SESSION_ERR;
    }
    if (module() != nullptr && module()->has(eWTUDisconnect)) {
        module()->WTUDisconnect(m_hCtx);
    }
    // Times and counters return to their start values so that the next connection does not
    // continue the figures of this one.
    m_firstTime = -1;
    m_lastTime = 0;
    m_rateDuration = 0;
    m_rateCount = 0;
    m_rateStart = 0;
    m_totalVectors = 0;
    // The semaphore is given back after WTUDisconnect, so whoever waits for it gets in only once
    // the module has been told to let go.
    if (m_capabilities.getLcdKind() != 3) {
        putSemaphore();
    }
    m_acquireTime = -1;
    m_state = eIdle;
    lprintf4("%s(): state changed to idle\n", kName);
    return 0;
}

// Only checks the device id: a known device gets 0 without a call to the module.
int KVTabletWintab::clearLcd()
{
    if (m_capabilities.getDeviceId() == PAD_UNKNOWN_DEV) {
        lprintf3("%s(%s): wrong device(PAD_UNKNOWN_DEV)\n", "KVTabletWintab::clearLcd",
                 m_capabilities.getDeviceName().c_str());
        return NO_ACCESS_ERR;
    }
    return 0;
}

// Opens the lock shared by all who build the same name from driver, device, specifier and session.
// An earlier object is closed first, so the method can run again after the names have changed.
int KVTabletWintab::createSemaphore()
{
    static const char kName[] = "KVTabletWintab::createSemaphore";
    m_hSynch.close();
    std::string specifier;
    if (m_wintabAccess && m_wintabAccess->has(eWTUGetDeviceSpecifier) &&
        m_wintabAccess->WTUGetDeviceSpecifier(&specifier) == 0 && !specifier.empty()) {
        specifier = "_" + specifier;
    } else {
        specifier.clear();
    }
    std::string session;
    getTerminalSession(&session);
    // A session text of one character or none is left out of the name; "12" becomes "_12".
    if (session.size() > 1) {
        session = "_" + session;
    } else {
        session.clear();
    }
    // Room for 260 characters and the terminator; snprintf cuts a longer name short.
    char name[261];
    std::snprintf(name, sizeof name, kSemaphoreFormat, m_capabilities.getDriverName().c_str(),
                  m_capabilities.getDeviceName().c_str(), specifier.c_str(), session.c_str());
    const uint32_t error = m_hSynch.open(name);
    if (error != 0) {
        lprintf1("%s(%s): Cannot Open / Create the synch object(%s), 0x%x\n", kName,
                 m_capabilities.getDeviceName().c_str(), name, error);
        if (!m_hSynch.refusal().empty()) {
            lprintf1("%s(%s): %s\n", kName, m_capabilities.getDeviceName().c_str(), m_hSynch.refusal().c_str());
        }
        return INTERNAL_ERR;
    }
    lprintf5("%s(%s): created synch object(%s), success\n", kName, m_capabilities.getDeviceName().c_str(), name);
    return 0;
}

// Waits up to one second for the lock and returns 0 only when it was taken. A closed object, a
// timeout and any other outcome give PARAMETER_ERR.
int KVTabletWintab::getSemaphore()
{
    static const char kName[] = "KVTabletWintab::getSemaphore";
    const char* const device = m_capabilities.getDeviceName().c_str();
    if (!m_hSynch.isOpen()) {
        lprintf2("%s(%s): Invalid Semaphore handle, not initialized\n", kName, device);
        return PARAMETER_ERR;
    }
    const unsigned thread = platform::currentThreadId();
    switch (m_hSynch.acquire(kSemaphoreWaitMs)) {
    case platform::LockWait::taken:
        lprintf5("%s(%s): requested synch object in Thread 0x%x, success\n", kName, device, thread);
        return 0;
    case platform::LockWait::timedOut:
        lprintf3("%s(%s): Cannot request synch object in Thread 0x%x, timeout\n", kName, device, thread);
        return PARAMETER_ERR;
    default:
        return PARAMETER_ERR;
    }
}

void KVTabletWintab::putSemaphore()
{
    static const char kName[] = "KVTabletWintab::putSemaphore";
    // An object that was never opened is no error here, as there is nothing to give back.
    if (!m_hSynch.isOpen()) {
        return;
    }
    const unsigned thread = platform::currentThreadId();
    if (m_hSynch.release()) {
        lprintf5("%s(%s): released synch object in Thread 0x%x, success\n", kName,
                 m_capabilities.getDeviceName().c_str(), thread);
    } else {
        lprintf3("%s(%s): Cannot release synch object in Thread 0x%x, 0x%x\n", kName,
                 m_capabilities.getDeviceName().c_str(), thread, 288u);
    }
}

// On an idle pad the flags are just stored, and connect sends them later. On a connected pad they
// are stored and then sent at once, so they stay stored even when the module throws.
int KVTabletWintab::setAcquiryFlags(uint32_t flags)
{
    static const char kName[] = "KVTabletWintab::setAcquiryFlags";
    if (hasNoAccess(kName)) {
        return NO_ACCESS_ERR;
    }
    const char* const device = m_capabilities.getDeviceName().c_str();
    if (m_state == eAcquire) {
        lprintf3("%s(%s): cannot setAcquiryFlags, wrong state(%s)\n", kName, device, stateName());
        return SESSION_ERR;
    }
    WintabInterface* w = module();
    if (m_state == eConnected && w != nullptr && w->has(eWTUSetFlags)) {
        const uint32_t sent = flags | (m_capabilities.isPolling() ? kFlagPolling : 0);
        m_acquiryFlags = sent;
        try {
            w->WTUSetFlags(sent);
        } catch (...) {
            lprintf3("%s(%s): exception in WTUSetFlags\n", kName, device);
            return INTERNAL_ERR;
        }
        return 0;
    }
    // Reached when the pad is not connected or the module lacks WTUSetFlags. The polling bit is
    // not added here, because connect joins it when sending.
    m_acquiryFlags = flags;
    if (m_state == eConnected && w != nullptr && w->has(eWTUSetInkVisible)) {
        try {
            w->WTUSetInkVisible((flags & kFlagInkInvisible) == 0);
        } catch (...) {
            lprintf3("%s(%s): exception in WTUSetInkVisible\n", kName, device);
            return INTERNAL_ERR;
        }
    }
    return 0;
}

// Returns 0 when options may be set, otherwise the error the caller passes on. A missing access is
// not logged, unlike in hasNoAccess.
int KVTabletWintab::optionStateCheck(const char* function)
{
    if (!m_wintabAccess) {
        return NO_ACCESS_ERR;
    }
    if (m_state != eConnected) {
        lprintf3("%s(%s): cannot setOption, wrong state(%s)\n", function, m_capabilities.getDeviceName().c_str(),
                 stateName());
        return SESSION_ERR;
    }
    return 0;
}

int KVTabletWintab::setOption(int option, int value)
{
    static const char kName[] = "KVTabletWintab::setOption";
    if (const int refused = optionStateCheck(kName)) {
        return refused;
    }
    const int device = m_capabilities.getDeviceId();
    const bool remote = m_capabilities.getDriverId() == 6;
    // Maps an option number to the module's index and to the devices that accept it. Options 0 to
    // 2 need device id 22 and options 3 and 5 need 24, while driver id 6 accepts all five. On
    // device 24, option 3 goes out under HX_DVC_IDLETIMEOUT, but option 0 ends in UNSUPPORTED_ERR
    // without a call.
    const struct {
        int option;
        bool applies;
        uint32_t index;
        const char* refusal;
    } options[] = {
        {0, device == 22 || remote, HX_DVC_BACKCOLOR, "%s(): cannot set BackgroundColor on TAVRINE|TS, update the driver\n"},
        {1, device == 22 || remote, HX_DVC_PENCOLOR, "%s(): cannot set ForegroundColor on TAVRINE|TS, update the driver\n"},
        {2, device == 22 || remote, HX_DVC_PENTHICKNESS, "%s(): cannot set PenThickness on TAVRINE|TS, update the driver\n"},
        {3, device == 24 || remote, HX_DVC_IDLETIMEOUT, "%s(): cannot set IdleTimeout on MX|TS, update the driver\n"},
        {5, device == 24 || remote, HX_DVC_OPTION5, "%s(): cannot set IdleTimeout on MX|TS, update the driver\n"},
    };
    for (const auto& o : options) {
        // Option numbers are unique in the table, so at most one request is sent.
        if (o.option != option || !o.applies || module() == nullptr) {
            continue;
        }
        // The value itself travels as the buffer argument.
        if (module()->WTInfoA(HX_WTI_DEVICES, o.index, reinterpret_cast<void*>(static_cast<intptr_t>(value))) != 0) {
            return 0;
        }
        lprintf3(o.refusal, kName);
        return UNSUPPORTED_ERR;
    }
    return UNSUPPORTED_ERR;
}

// Takes the pad's and the desktop's sizes anew without loading the module again. It is refused
// during acquisition.
int KVTabletWintab::reloadTablet1()
{
    static const char kName[] = "KVTabletWintab::reloadTablet1";
    if (m_state == eAcquire) {
        lprintf3("%s(%s): wrong state(%s)\n", kName, m_capabilities.getDeviceName().c_str(), stateName());
        return SESSION_ERR;
    }
    const int device = m_capabilities.getDeviceId();
    // Applies to driver id 1 with device id 5 or 10; other pads have nothing to refresh and report
    // success.
    if (m_capabilities.getDriverId() != 1 || (device != 10 && device != 5) || module() == nullptr) {
        return 0;
    }
    WintabInterface& w = *module();
    w.WTInfoA(HX_WTI_INTERFACE, HX_IFC_WINTABID, nullptr);
    HX_AXIS x{}, y{};
    if (w.WTInfoA(HX_WTI_DEVICES, HX_DVC_X, &x) > 0 && w.WTInfoA(HX_WTI_DEVICES, HX_DVC_Y, &y) > 0) {
        m_capabilities.setPhysicalSize(static_cast<int>(WintabConvertAxesToMM(x)),
                                       static_cast<int>(WintabConvertAxesToMM(y)));
    }
    platform::DisplayDescription display;
    std::string error;
    platform::readDisplay(&display, &error);
    // The whole screen is entered before the monitor check. For device id 5 the check may replace
    // it with the matched monitor, and in reverse order that result would be lost. For device id
    // 10 the check passes at once and the screen size stays.
    m_capabilities.setLcdSize(display.screenWidth, display.screenHeight);
    int result = 0;
    if (!CheckFullScreenConfiguration(&m_capabilities, m_monitorIndex)) {
        // From here on connect refuses the pad, as the device id no longer names a known device.
        m_capabilities.setDeviceId(PAD_UNKNOWN_DEV);
        result = NO_ACCESS_ERR;
    }
    m_capabilities.setColorDepth(display.bitsPerPixel);
    int width = 0, height = 0, rect[4];
    m_capabilities.getPhysicalSize(&width, &height);
    m_capabilities.getLcdRect(rect);
    lprintf4("%s(%s): physical size: %d X %d, LCD size %d, %d, %d %d\n", kName,
             m_capabilities.getDeviceName().c_str(), width, height, rect[0], rect[1], rect[2], rect[3]);
    return result;
}

int KVTabletWintab::serialHook()
{
    if (m_capabilities.getDeviceId() != 22 || module() == nullptr) {
        return UNSUPPORTED_ERR;
    }
    // The array is zeroed and at most 20 of its 24 bytes are requested, so a full serial is still
    // followed by zero bytes.
    uint8_t serial[24] = {};
    m_capabilities.getSerial(serial, 20);
    // Hands the serial from the record to the module; an answer of 0 or less counts as refused.
    return module()->WTInfoA(HX_WTI_DEVICES, HX_DVC_SETSERIAL, serial) <= 0 ? PARAMETER_ERR : 0;
}

}  // namespace harvox::padaccess
