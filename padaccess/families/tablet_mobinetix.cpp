/*
 * Drives a pen pad through functions looked up at run time in a driver module and turns the
 * samples it reports into ink events for listeners. loadDriver loads the module, probes the pad
 * and fills in its capabilities; connect takes a named lock and opens the pad, startAcquire hooks
 * a window and starts recording, and stopAcquire and disconnect undo these in reverse. Samples
 * arrive as window messages: WindowProcedure finds the object, WndProc dispatches and handleSample
 * scales and sends. m_state orders the calls, going from eIdle to eConnected to eAcquire and back.
 */
#include "padaccess/families/tablet_mobinetix.h"

#include <ctime>
#include <new>

#include "padaccess/wintab/acquire_window.h"
#include "padaccess/modules/module_counts.h"
#include "padaccess/pad/status_codes.h"
#include "padaccess/wintab/tablet_wintab.h"
#include "platform/modules/dynamic_module.h"
#include "platform/threads/thread.h"
#include "platform/threads/ticks.h"
#include "utility/lprintf.h"

namespace harvox::padaccess {

namespace {

const char kModul[] = "KV_PadCom";
const char kProperty[] = "KVTablet_Mobinetix";
const char kWindowClass[] = "MobinetixDriver";
const char kMutexFormat[] = "Local\\Quorvel_%s_%s_Mutex";
constexpr int kMutexWaitMs = 100;
constexpr int kConnectAttempts = 4;
constexpr uint32_t kFlagMask = 0x0A;
constexpr int32_t kPending = INT32_MIN;

template <typename Function>
bool resolve(void* module, const char* name, Function* slot)
{
    *slot = reinterpret_cast<Function>(::platform::findModuleSymbol(module, name));
    return *slot != nullptr;
}

}  // namespace

// A null spec becomes an empty string before the base class sees it. loadModul reads the module
// name set here, and createSemaphore the driver name.
KVTabletMobinetix::KVTabletMobinetix(const char* deviceSpec) : KVTabletBase(deviceSpec != nullptr ? deviceSpec : "")
{
    m_capabilities.setDriverName("Mobinetix");
    m_capabilities.setModulName(kModul);
    m_capabilities.setClassName("KVTabletMobinetix");
}

// Stopping leaves eConnected, so the second test then also runs and gives the lock back. Both
// steps call into the module, so it is freed after them. Exceptions are swallowed because one
// leaving a destructor would end the program.
KVTabletMobinetix::~KVTabletMobinetix()
{
    try {
        if (m_state == eAcquire) {
            stopAcquire1();
        }
        if (m_state == eConnected) {
            disconnect1();
        }
        freeModul1();
        m_hMutex.close();
    } catch (...) {
        lprintf1("%s(%s): caught exception\n", "KVTabletMobinetix::~KVTabletMobinetix", device());
    }
}

// The count is kept per module name, not per object: with two pads loaded, the first call brings
// it to 1 and skips freeModule. Handle and function table are cleared either way, so a null
// m_hModule means m_pad must not be called.
void KVTabletMobinetix::freeModul1()
{
    static const char kName[] = "KVTabletMobinetix::freeModul1";
    if (m_hModule != nullptr) {
        const int count = DecrementModulCount(kModul);
        lprintf4("%s(%s): Modulecount %d\n", kName, kModul, count);
        if (count <= 0) {
            try {
                ::platform::freeModule(m_hModule);
            } catch (...) {
                lprintf1("%s(%s): exception in FreeLibrary\n", kName, kModul);
            }
        }
    }
    m_hModule = nullptr;
    m_pad = PadCom{};
}

// Fills m_pad completely or not at all: one missing function undoes the load through freeModul1,
// which nulls m_hModule, so the last line then returns NO_MODULE_ERR.
int KVTabletMobinetix::loadModul()
{
    static const char kName[] = "KVTabletMobinetix::loadModul";
    freeModul1();
    const std::string& modul = m_capabilities.getModulName();
    if (modul.empty()) {
        lprintf4("%s(%s): unknown driver, modul name is empty\n", kName, device());
        return INTERNAL_ERR;
    }
    m_hModule = ::platform::loadModule(modul.c_str());
    if (m_hModule != nullptr) {
        IncrementModulCount(kModul);
        void* const h = m_hModule;
        PadCom& p = m_pad;
        bool all = resolve(h, "KVpadClear", &p.KVpadClear);
        // resolve stands left of && so that it runs even after an earlier failure; the other way
        // round, the first missing function would stop the remaining lookups.
        all = resolve(h, "KVpadComVersion", &p.KVpadComVersion) && all;
        all = resolve(h, "KVpadConnect", &p.KVpadConnect) && all;
        all = resolve(h, "KVpadGet", &p.KVpadGet) && all;
        all = resolve(h, "KVpadGetBaudRate", &p.KVpadGetBaudRate) && all;
        all = resolve(h, "KVpadGetModel", &p.KVpadGetModel) && all;
        all = resolve(h, "KVpadGetPort", &p.KVpadGetPort) && all;
        all = resolve(h, "KVpadGetScanRate", &p.KVpadGetScanRate) && all;
        all = resolve(h, "KVpadHeight", &p.KVpadHeight) && all;
        all = resolve(h, "KVpadOn", &p.KVpadOn) && all;
        all = resolve(h, "KVpadOff", &p.KVpadOff) && all;
        all = resolve(h, "KVpadPutBmpFile", &p.KVpadPutBmpFile) && all;
        all = resolve(h, "KVpadRecord", &p.KVpadRecord) && all;
        all = resolve(h, "KVpadSetScanRate", &p.KVpadSetScanRate) && all;
        all = resolve(h, "KVpadSetConnectTimeout", &p.KVpadSetConnectTimeout) && all;
        all = resolve(h, "KVpadStop", &p.KVpadStop) && all;
        all = resolve(h, "KVpadUpdate", &p.KVpadUpdate) && all;
        all = resolve(h, "KVpadWidth", &p.KVpadWidth) && all;
        if (!all) {
            freeModul1();
        }
    }
    lprintf5("%s(%s): %sloaded\n", kName, kModul, m_hModule != nullptr ? "" : "not ");
    return m_hModule != nullptr ? 0 : NO_MODULE_ERR;
}

// The pause lies only between attempts, so a pad that never answers costs three sleeps, 60 ms,
// besides the calls themselves.
bool KVTabletMobinetix::connectPad()
{
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        if (m_pad.KVpadConnect() != 0) {
            return true;
        }
        if (attempt + 1 < kConnectAttempts) {
            platform::sleepMilliseconds(20);
        }
    }
    return false;
}

// A device id other than PAD_UNKNOWN_DEV marks that the pad has answered. While the module stays
// loaded, a repeated call only reports that earlier outcome and does not probe again.
int KVTabletMobinetix::loadDriver(void*)
{
    static const char kName[] = "KVTabletMobinetix::loadDriver";
    if (m_hModule != nullptr) {
        return m_capabilities.getDeviceId() == PAD_UNKNOWN_DEV ? NO_ACCESS_ERR : 0;
    }
    const int loaded = loadModul();
    if (loaded < 0) {
        return loaded;
    }
    int result = NO_ACCESS_ERR;
    try {
        m_pad.KVpadSetConnectTimeout(10);
        if (connectPad()) {
            m_capabilities.setDriverId(2);
            m_capabilities.setDeviceId(2);
            m_capabilities.setDeviceName("Mobinetix 3100");
            m_capabilities.setSampleRate(m_pad.KVpadGetScanRate(), false);
            m_capabilities.setMaxPressure(1);
            m_capabilities.setResolution(300, true);
            m_capabilities.setPhysicalSize(113, 84);
            m_capabilities.setLcdSize(320, 240);
            m_capabilities.setColorDepth(1);
            m_capabilities.setLcdKind(2);
            m_capabilities.setImageFormat(2);
            m_pad.KVpadOff();
            // Has to follow setDeviceName, since the lock's name contains the device name.
            createSemaphore();
            result = 0;
        }
    } catch (...) {
        lprintf2("%s(%s): exception during driver initialisation\n", kName, kModul);
        result = INTERNAL_ERR;
    }
    return m_capabilities.getDeviceId() == PAD_UNKNOWN_DEV ? NO_ACCESS_ERR : result;
}

// Holds the named lock from success until disconnect1. A call while already connected returns 0
// without taking the lock a second time.
int KVTabletMobinetix::connect()
{
    static const char kName[] = "KVTabletMobinetix::connect";
    if (m_hModule == nullptr) {
        return NO_MODULE_ERR;
    }
    if (m_state == eConnected) {
        return 0;
    }
    if (m_state != eIdle) {
        lprintf3("%s(%s): cannot connect, wrong state(%s)\n", kName, device(), stateName());
        return SESSION_ERR;
    }
    if (m_capabilities.getDriverId() != 2) {
        lprintf3("%s(%s): cannot connect, wrong driver(%s)\n", kName, device(),
                 m_capabilities.getDriverName().c_str());
        return UNSUPPORTED_ERR;
    }
    // Taken before the pad is touched. Any failure, a timeout as much as a lock that is not open,
    // reaches the caller as IN_USE_ERR.
    if (getSemaphore() != 0) {
        return IN_USE_ERR;
    }
    m_acquireTime = -1;
    if (!connectPad()) {
        putSemaphore1();
        return NO_ACCESS_ERR;
    }
    m_state = eConnected;
    return 0;
}

// Accepts only eConnected, so a recording has to be stopped first. The pad is switched off while
// the lock is still held, before another holder can connect.
int KVTabletMobinetix::disconnect1()
{
    if (m_hModule == nullptr) {
        return NO_MODULE_ERR;
    }
    if (m_state != eConnected) {
        lprintf3("%s(%s): cannot disconnect, wrong state(%s)\n", "KVTabletMobinetix::disconnect1", device(),
                 stateName());
        return SESSION_ERR;
    }
    m_pad.KVpadOff();
    m_samples = 0;
    putSemaphore1();
    m_state = eIdle;
    m_acquireTime = -1;
    return 0;
}

// Opens the lock without taking it; getSemaphore does that. For this pad the name becomes
// Local\Quorvel_Mobinetix_Mobinetix 3100_Mutex, so objects for the same device name share one
// lock.
int KVTabletMobinetix::createSemaphore()
{
    static const char kName[] = "KVTabletMobinetix::createSemaphore";
    m_hMutex.close();
    char name[261];
    std::snprintf(name, sizeof name, kMutexFormat, m_capabilities.getDriverName().c_str(), device());
    const uint32_t error = m_hMutex.open(name);
    if (error != 0) {
        lprintf1("%s(%s): Cannot Open / Create the semaphore, 0x%x\n", kName, device(), error);
        if (!m_hMutex.refusal().empty()) {
            lprintf1("%s(%s): %s\n", kName, device(), m_hMutex.refusal().c_str());
        }
        return INTERNAL_ERR;
    }
    lprintf5("%s(%s): created synch object, success\n", kName, device());
    return 0;
}

int KVTabletMobinetix::getSemaphore()
{
    static const char kName[] = "KVTabletMobinetix::getSemaphore";
    if (!m_hMutex.isOpen()) {
        lprintf2("%s(%s): Invalid Semaphore handle, not initialized\n", kName, device());
        return PARAMETER_ERR;
    }
    switch (m_hMutex.acquire(kMutexWaitMs)) {
    case platform::LockWait::taken:
        lprintf5("%s(%s): requested synch object, success\n", kName, device());
        return 0;
    case platform::LockWait::timedOut:
        lprintf3("%s(%s): Cannot request synch object, timeout\n", kName, device());
        return PARAMETER_ERR;
    default:
        return PARAMETER_ERR;
    }
}

void KVTabletMobinetix::putSemaphore1()
{
    static const char kName[] = "KVTabletMobinetix::putSemaphore1";
    if (!m_hMutex.isOpen()) {
        return;
    }
    if (m_hMutex.release()) {
        lprintf5("%s(%s): released synch object, success\n", kName, device());
    } else {
        lprintf3("%s(%s): Cannot release synch object, 0x%x\n", kName, device(), 288u);
    }
}

// Checks only for a loaded module, so it is allowed before connect and during a recording.
int KVTabletMobinetix::clearLcd()
{
    if (m_hModule == nullptr) {
        return NO_MODULE_ERR;
    }
    m_pad.KVpadClear();
    return 0;
}

int KVTabletMobinetix::setBackgroundImage(int destination, const void* data, int length, int x, int y, int width,
                                          int height)
{
    static const char kName[] = "KVTabletMobinetix::setBackgroundImage";
    if (m_hModule == nullptr) {
        return NO_MODULE_ERR;
    }
    if (m_state == eAcquire) {
        lprintf3("%s(%s): cannot setBackgroundImage, wrong state(%s)\n", kName, device(), stateName());
        return SESSION_ERR;
    }
    // The pad keeps its own display: the image is not sent.
    lprintf5("%s(%d, 0x%p, %d, %d, %d, %d, %d) - called\n", kName, destination, data, length, x, y, width, height);
    return 0;
}

int KVTabletMobinetix::setBackgroundText(const char*, int, int)
{
    if (m_capabilities.getLcdKind() == 2 && m_state == eAcquire) {
        lprintf3("%s(%s): cannot setBackgroundText, wrong state(%s)\n", "KVTabletMobinetix::setBackgroundText",
                 device(), stateName());
        return SESSION_ERR;
    }
    return UNSUPPORTED_ERR;
}

int KVTabletMobinetix::setAcquiryFlags(uint32_t flags)
{
    if (m_state == eAcquire) {
        lprintf3("%s(%s): cannot setAcquiryFlags, wrong state(%s)\n", "KVTabletMobinetix::setAcquiryFlags", device(),
                 stateName());
        return SESSION_ERR;
    }
    // Only bits 1 and 3 are kept: 0xFF is stored as 0x0A.
    m_acquiryFlags = flags & kFlagMask;
    return 0;
}

// Posts KV_ACQUIREMSG to the window and pumps messages until WndProc has moved m_state on from
// eConnected, so the module is told to record from inside the window procedure. A call during a
// recording returns 0 and changes nothing.
int KVTabletMobinetix::startAcquire(HX_HWND window)
{
    static const char kName[] = "KVTabletMobinetix::startAcquire";
    if (m_hModule == nullptr) {
        return NO_MODULE_ERR;
    }
    if (m_state == eAcquire) {
        return 0;
    }
    if (m_state != eConnected) {
        lprintf3("%s(%s): cannot startAcquire, wrong state(%s)\n", kName, device(), stateName());
        return SESSION_ERR;
    }
    if (m_capabilities.getDriverId() != 2) {
        lprintf3("%s(%s): cannot startAcquire, wrong driver(%s)\n", kName, device(),
                 m_capabilities.getDriverName().c_str());
        return UNSUPPORTED_ERR;
    }
    if (window != nullptr) {
        m_ownWindow = false;
        m_hWnd = window;
        // The caller's window keeps its former procedure: passOn hands it the messages this class
        // does not use, and KV_DESTROY puts it back.
        m_DefWndProc = hx_win_set_procedure(window, WindowProcedure);
    } else {
        hx_win_register_class(kWindowClass, WindowProcedure);
        m_DefWndProc = nullptr;
        m_hWnd = hx_win_create(kWindowClass, "Mobinetix Driver", 1);
        m_ownWindow = m_hWnd != nullptr;
        if (m_hWnd == nullptr) {
            lprintf3("%s(%s): cannot query instance(%d)\n", kName, device(), static_cast<int>(hx_win_last_error()));
            return INTERNAL_ERR;
        }
    }
    m_startResult = kPending;
    m_acquireTime = static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)));
    // Must be in place before the posted message is handled, because WindowProcedure finds the
    // object only through this property.
    hx_win_set_property(m_hWnd, kProperty, this);
    hx_win_post(m_hWnd, KV_ACQUIREMSG, 0, reinterpret_cast<HX_LPARAM>(this));
    if (!pumpWhileWaiting(m_hWnd, [this] { return m_state == eConnected; })) {
        return PARAMETER_ERR;
    }
    if (m_state != eAcquire) {
        // Recording never started: the caller learns it.
        returnWindow(&m_hWnd, &m_ownWindow);
        return INTERNAL_ERR;
    }
    return 0;
}

int KVTabletMobinetix::stopAcquire1()
{
    if (m_hModule == nullptr) {
        return NO_MODULE_ERR;
    }
    if (m_state != eAcquire) {
        lprintf3("%s(%s): cannot stopAcqure, wrong state(%s)\n", "KVTabletMobinetix::stopAcquire1", device(),
                 stateName());
        return SESSION_ERR;
    }
    returnWindow(&m_hWnd, &m_ownWindow);
    m_state = eConnected;
    return 0;
}

// Static because the window system calls a plain function; the property leads back to the object.
// Once KV_DESTROY has removed it, late messages take the default path.
HX_LRESULT KVTabletMobinetix::WindowProcedure(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second)
{
    auto* self = static_cast<KVTabletMobinetix*>(hx_win_get_property(window, kProperty));
    if (self == nullptr) {
        return hx_win_default_procedure(window, message, first, second);
    }
    return self->WndProc(window, message, first, second);
}

HX_LRESULT KVTabletMobinetix::passOn(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second)
{
    return m_DefWndProc != nullptr ? hx_win_call_procedure(m_DefWndProc, window, message, first, second)
                                   : hx_win_default_procedure(window, message, first, second);
}

HX_LRESULT KVTabletMobinetix::WndProc(HX_HWND window, uint32_t message, HX_WPARAM first, HX_LPARAM second)
{
    switch (message) {
    case KV_ACQUIREMSG:
        if (m_hModule != nullptr) {
            m_pad.KVpadClear();
            m_pad.KVpadSetScanRate(m_capabilities.getSampleRate(false));
            m_pad.KVpadRecord(window, KV_MOBINETIX_SAMPLE, 0, 0);
        }
        m_strokeStart = true;
        m_lastPressure = 0;
        m_startTick = platform::tickCount();
        m_startResult = 0;
        // Leaving eConnected is what ends the wait in startAcquire.
        m_state = eAcquire;
        return 0;
    case KV_MOBINETIX_SAMPLE:
        // Samples that arrive when no recording is running are swallowed here and do not reach the
        // listeners.
        if (m_hModule != nullptr && m_state == eAcquire) {
            handleSample();
        }
        return 0;
    // Undoes what startAcquire attached. It also runs when the window is destroyed without a
    // stopAcquire1, which is why it resets m_state itself.
    case KV_DESTROY:
        lprintf5("%s(KV_DESTROY, %s)\n", "KVTabletMobinetix::WndProc", m_capabilities.getModulName().c_str());
        if (m_DefWndProc != nullptr) {
            hx_win_set_procedure(window, m_DefWndProc);
            m_DefWndProc = nullptr;
        }
        if (m_hModule != nullptr) {
            m_pad.KVpadStop();
            m_pad.KVpadClear();
        }
        hx_win_remove_property(window, kProperty);
        if (m_state == eAcquire) {
            m_state = eConnected;
        }
        return 0;
    case HX_WM_DESTROY: {
        // Saved first, because the KV_DESTROY handler sets m_DefWndProc to null and the window's
        // own procedure must still see the destroy message.
        const HX_WNDPROC replaced = m_DefWndProc;
        hx_win_send(window, KV_DESTROY, 0, 0);
        m_hWnd = nullptr;
        m_ownWindow = false;
        if (replaced != nullptr) {
            return hx_win_call_procedure(replaced, window, message, first, second);
        }
        return hx_win_default_procedure(window, message, first, second);
    }
    default:
        return passOn(window, message, first, second);
    }
}

// Sends one or two ink events per accepted sample. Raw pressures 0, 1, 0 at the start of a
// recording give a 0 point, then a 0 and a 1024 at the second position, then a closing 0.
void KVTabletMobinetix::handleSample()
{
    static const char kName[] = "KVTabletMobinetix::WndProc";
    const int time = static_cast<int>(platform::tickCount() - m_startTick);
    if (m_pad.KVpadUpdate() == 0) {
        return;
    }
    int32_t x = 0, y = 0, pressure = 0;
    m_pad.KVpadGet(&x, &y, &pressure);
    const int32_t width = m_pad.KVpadWidth();
    const int32_t height = m_pad.KVpadHeight();
    const int maxPressure = m_capabilities.getMaxPressure();
    // All three are divisors below. The test precedes sendStartBlock, so a dropped sample is not
    // counted and leaves no open block.
    if (width <= 0 || height <= 0 || maxPressure <= 0) {
        lprintf2("%s(%s): sample dropped, width %d, height %d, maximum pressure %d\n", kName, device(), width, height,
                 maxPressure);
        return;
    }
    int tw = 0, th = 0;
    m_capabilities.getTabletSize(&tw, &th, false);
    // Raw range to logical units, with the fraction cut off: x 321 of 640 on a width of 1335 gives
    // 669. The product is formed in 64 bits so that it cannot overflow before the division.
    const int px = static_cast<int>(static_cast<int64_t>(tw) * x / width);
    const int py = static_cast<int>(static_cast<int64_t>(th) * y / height);
    ++m_samples;
    if (pressure > maxPressure) {
        pressure = maxPressure;
    }
    sendStartBlock();
    if (m_lastPressure == 0 || m_strokeStart) {
        sendInkEvent(px, py, 0, time);
    }
    int scaled = 0;
    // True while the pen is down and once more when it lifts, which closes the stroke with a 0;
    // hovering skips it.
    if (m_lastPressure != 0 || pressure != 0) {
        scaled = static_cast<int>(static_cast<int64_t>(pressure) * 1024 / maxPressure);
        sendInkEvent(px, py, scaled, time);
    }
    sendStopBlock();
    // Keeps the scaled value, not the raw one; the next sample only tests it for zero.
    m_lastPressure = scaled;
    // Only the first sample of a recording starts its stroke.
    m_strokeStart = false;
}

// The caller owns the result and has to test it, since nothrow turns a failed allocation into
// null.
KVTabletIF* createKVTabletMobinetix(const char* configuration)
{
    return new (std::nothrow) KVTabletMobinetix(configuration);
}

}  // namespace harvox::padaccess
