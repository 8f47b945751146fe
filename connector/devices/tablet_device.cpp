/*
 * Runs captures on one pad and passes its samples to a listener. startCapture first switches the
 * session-security setting off, which may mean releasing the pad, restarting the device and
 * opening the pad anew, then readies a hidden window and starts the acquisition. runLoop
 * dispatches that thread's messages, through which the pad's events arrive at ink and status. A
 * stop from another thread ends the delivery itself but only posts a numbered message for the pad
 * to be stopped by the capture thread. Where both locks are needed, the delivery lock is taken
 * before the state lock.
 */
#include "connector/devices/tablet_device.h"

#include <atomic>
#include <climits>
#include <cstdio>

#include "foundation/image/image.h"
#include "padaccess/bitmap/monochrome_bitmap.h"
#include "connector/devices/session_security.h"
#include "padaccess/pad/status_codes.h"
#include "platform/threads/thread.h"

namespace harvox::padaccess {

namespace {

const char kWindowClass[] = "KVTabletDeviceClass";
const char kWindowName[] = "KVTabletDeviceWindow";
// Ends the pad's acquisition on the capture thread; the first parameter
// names the capture it belongs to.
constexpr uint32_t kStopMessage = HX_WM_USER + 0x10;
constexpr uint32_t kEchoFlags = 0x08;
constexpr uint32_t kHiddenInkFlags = 0x18;
// A bound on the messages an earlier capture may have left queued, against
// a window that posts to itself for ever.
constexpr int kMostLeftovers = 4096;

// Number of pressure levels from the maximum pressure.
int pressureLevelsOf(int maximum)
{
    // A maximum that is a power of two is taken as the number of levels already: 1024 stays 1024,
    // while 1023 gives 1024. Below 2 one is added, so 0 gives 1 and 1 gives 2.
    const bool powerOfTwo = maximum > 0 && (maximum & (maximum - 1)) == 0;
    return maximum < 2 || (maximum != 2 && !powerOfTwo) ? maximum + 1 : maximum;
}

bool registerWindowClass()
{
    static std::atomic<bool> registered{false};
    if (registered) {
        return true;
    }
    // Two threads may both get here before the flag is set; the later one finds the class
    // registered, which counts as success.
    if (hx_win_register_class(kWindowClass, hx_win_default_procedure) == 0 &&
        hx_win_last_error() != HX_ERROR_CLASS_ALREADY_EXISTS) {
        return false;
    }
    registered = true;
    return true;
}

// The format must hold exactly one %ld; text beyond 127 characters is cut off.
std::string formatError(const char* format, long value)
{
    char text[128];
    snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

KVTabletDevice::KVTabletDevice(KVTabletIF* pad, Logger* logger, const KVTabletClassTable* table)
    : m_pad(pad), m_logger(logger), m_table(table)
{
}

KVTabletDevice::~KVTabletDevice()
{
    // Only the capture thread may stop the acquisition, so a destructor on another thread goes
    // straight to disconnecting.
    if (onCaptureThread()) {
        endAcquisition();
    }
    if (m_pad) {
        // Removed first, so that the pad no longer refers to this object while it disconnects and
        // is destroyed.
        m_pad->removeListener2(this);
        m_pad->disconnect();
        m_pad.reset();
    }
    std::lock_guard<std::mutex> lock(m_stateLock);
    // A window can be destroyed only by the thread that created it.
    if (m_window != nullptr && hx_win_owner_thread(m_window) == platform::currentThreadId()) {
        hx_win_destroy(m_window);
    }
}

const CaptureDeviceInfo* KVTabletDevice::info()
{
    // Built from scratch on each call, so a size or depth the pad fails to report stays at its
    // default rather than keeping an earlier value. The returned pointer refers to m_info, which
    // the next call overwrites.
    CaptureDeviceInfo info;
    if (m_pad) {
        const KVTabletInformation& c = *m_pad->getCapabilities();
        int width = 0, height = 0;
        if (c.getTabletSize(&width, &height, false) == 0) {
            info.captureWidth = width;
            info.captureHeight = height;
        }
        if (c.getLcdSize(&width, &height) == 0) {
            info.displayWidth = width;
            info.displayHeight = height;
        }
        int depth = 0;
        if (c.getColorDepth(&depth) == 0) {
            info.displayBitsPerPixel = depth;
        }
        info.pressureLevels = pressureLevelsOf(c.getMaxPressure());
        info.sampleRate = c.getSampleRate(false);
        info.resolution = c.getResolution(false);
        info.device = c.getDeviceId();
        uint8_t serial[20];
        const int length = c.getSerial(serial, sizeof serial);
        if (length > 0) {
            info.serial.assign(serial, serial + length);
        }
        info.serverCanCapture = c.getLcdKind() != 3;
        info.deviceName = c.getDeviceName();
        info.driverName = c.getDriverName();
        info.moduleName = c.getModulName();
        info.className = c.getClassName();
    }
    m_info = info;
    return &m_info;
}

void KVTabletDevice::checkSessionSecurity()
{
    const std::string deviceId = sessionSecurityDeviceId(*m_pad->getCapabilities(), m_logger);
    // An empty id (not a USB pad) or a value that is 0 already leaves the pad open, and the
    // capture uses it as it is.
    if (deviceId.empty() || !switchSessionSecurityOff(deviceId, m_logger)) {
        return;
    }
    // The pad is opened again once the device has taken the new setting.
    m_className = m_pad->getCapabilities()->getClassName();
    // Class and configuration are copied before the pad is released, since its capabilities cannot
    // be asked afterwards. They stay stored, so a later startCapture can retry a reopening that
    // failed. The pad must be gone before the device is restarted, and the empty m_pad is what
    // tells startCapture to reopen.
    m_configuration = m_pad->getCapabilities()->getConfiguration();
    m_pad->removeListener2(this);
    m_pad.reset();
    restartDevice(deviceId, m_logger);
}

bool KVTabletDevice::reopenPad()
{
    std::unique_ptr<KVTabletIF> pad(createTabletFrom(*m_table, nullptr, m_className.c_str(), m_configuration));
    if (!pad) {
        m_errorText = "no capture device found";
        return false;
    }
    // The new pad stays in the local pointer until it is connected; on failure it is destroyed on
    // return and m_pad stays empty.
    const int status = pad->connect();
    if (status != 0) {
        m_errorText = formatError("connect() failed, error %ld", status);
        return false;
    }
    m_pad = std::move(pad);
    return true;
}

bool KVTabletDevice::makeWindow()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    // A window is reused only by the thread that owns it, because messages posted to it land in
    // that thread's queue.
    if (m_window != nullptr && hx_win_owner_thread(m_window) == platform::currentThreadId()) {
        return true;
    }
    // A window of another thread, or one gone with its thread, cannot
    // carry this thread's capture.
    if (!registerWindowClass()) {
        m_errorText = formatError("RegisterClassEx() failed, error %ld", static_cast<long>(hx_win_last_error()));
        return false;
    }
    HX_HWND window = hx_win_create(kWindowClass, kWindowName, 1);
    if (window == nullptr) {
        m_errorText = formatError("CreateWindowEx() failed, error %ld", static_cast<long>(hx_win_last_error()));
        return false;
    }
    m_window = window;
    return true;
}

bool KVTabletDevice::startCapture(CaptureListener* listener, bool echo)
{
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        if (m_capturing) {
            m_errorText = "already capturing";
            return false;
        }
        // What an earlier capture left (a second end of it, its pad's error)
        // ends nothing of this one.
        m_woken = false;
    }
    m_errorText.clear();
    // A device whose last reopening failed holds no pad; it has no capabilities to check and goes
    // straight to reopenPad.
    if (m_pad) {
        checkSessionSecurity();
    }
    if (!m_pad && !reopenPad()) {
        return false;
    }
    if (!makeWindow()) {
        return false;
    }
    // This has to come before m_capture is raised: a stop still queued for the earlier capture
    // then matches its number and ends that acquisition before the new one starts.
    handleLeftovers();
    m_timeBase = 0;
    m_sampleCount = 0;
    m_lastPressure = 0;
    const int rate = m_pad->getCapabilities()->getSampleRate(false);
    // Used to make up times for samples without one: 200 samples a second give 5 ms each. A rate
    // below 1 falls back to 1 ms, which avoids a division by zero.
    m_msPerSample = rate < 1 ? 1.0 : 1000.0 / rate;
    int status = m_pad->setAcquiryFlags(echo ? kEchoFlags : kHiddenInkFlags);
    if (status != 0) {
        m_errorText = formatError("setAcquiryFlags() failed, error %ld", status);
        return false;
    }
    // Removing before adding keeps this object from being registered twice on a pad that has
    // captured before.
    m_pad->removeListener2(this);
    m_pad->addListener2(this);
    HX_HWND window;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        window = m_window;
    }
    status = m_pad->startAcquire(window);
    if (status != 0) {
        m_errorText = formatError("startAcquire() failed, error %ld", status);
        return false;
    }
    m_acquiring = true;
    // Delivery is switched on only once the acquisition has started; until then ink and status
    // drop whatever comes, so a failed start never reaches the listener.
    std::lock_guard<std::recursive_mutex> delivery(m_deliveryLock);
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_listener = listener;
    m_delivering = true;
    ++m_capture;
    m_capturing = true;
    return true;
}

bool KVTabletDevice::onCaptureThread()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_window != nullptr && hx_win_owner_thread(m_window) == platform::currentThreadId();
}

bool KVTabletDevice::stopCapture()
{
    bool onThread;
    // Ends the delivery at once: what the capture thread takes from its
    // queue while this stop waits for the delivery in progress (the rest of
    // a stroke, the pad's error) no longer reaches the listener.
    m_delivering = false;
    {
        // Waits for a listener call in progress on another thread, so the listener is no longer
        // used once this returns. The mutex is recursive because the listener may itself call
        // stopCapture from onSample on the capture thread.
        std::lock_guard<std::recursive_mutex> delivery(m_deliveryLock);
        std::lock_guard<std::mutex> lock(m_stateLock);
        const bool wasCapturing = m_capturing;
        m_capturing = false;
        onThread = m_window != nullptr && hx_win_owner_thread(m_window) == platform::currentThreadId();
        // A second stop finds wasCapturing false and posts nothing. The number sent along lets the
        // capture thread tell this stop from one meant for another capture.
        if (wasCapturing && !onThread) {
            hx_win_post(m_window, kStopMessage, m_capture, 0);
        }
    }
    if (onThread) {
        endAcquisition();
    }
    return true;
}

void KVTabletDevice::endAcquisition()
{
    // Several paths lead here for the same capture (a stop, the private message, the end of
    // runLoop); the flag lets only the first one stop the pad.
    if (!m_acquiring) {
        return;
    }
    m_acquiring = false;
    if (m_pad) {
        m_pad->stopAcquire();
    }
}

bool KVTabletDevice::encodeForDisplay(const de::quorvel::nubex::Image& image, std::string* bmp)
{
    int depth = 0;
    const bool monochrome = m_pad->getCapabilities()->getColorDepth(&depth) == 0 && depth == 1;
    // Encoding leaves the pixels as they are; only the image's error text changes.
    auto& source = const_cast<de::quorvel::nubex::Image&>(image);
    std::unique_ptr<de::quorvel::nubex::Image> copy;
    if (monochrome) {
        // A display of 1 bit per pixel: its driver takes nothing else.
        copy = source.clone();
        if (!copy || !copy->convertTo(24)) {
            m_errorText = copy ? copy->getErrorText() : source.getErrorText();
            return false;
        }
    }
    de::quorvel::nubex::Image& encoded = copy ? *copy : source;
    uint64_t size = 0;
    void* data = encoded.save(2, 0, &size);
    if (data == nullptr) {
        m_errorText = encoded.getErrorText();
        return false;
    }
    bool done = true;
    if (!monochrome) {
        bmp->assign(static_cast<const char*>(data), size_t(size));
    } else if (!toMonochromeBitmap(static_cast<const uint8_t*>(data), size_t(size), bmp)) {
        m_errorText = "cannot convert the image to 1 bit per pixel";
        done = false;
    }
    // Reached on success and on a failed conversion alike, as bmp holds its own copy of the bytes.
    de::quorvel::nubex::Image::freeMemory(data);
    return done;
}

bool KVTabletDevice::setImage(const de::quorvel::nubex::Image& image, bool standalone)
{
    if (!m_pad) {
        m_errorText = "no capture device found";
        return false;
    }
    std::string bmp;
    if (!encodeForDisplay(image, &bmp)) {
        return false;
    }
    // The pad takes the size as an int, so a larger file is refused here instead of being cut by
    // the cast.
    const int status = bmp.size() > INT_MAX
                           ? PARAMETER_ERR
                           : m_pad->setBackgroundImage(standalone ? eImmediateImage : eActiveImage, bmp.data(),
                                                       static_cast<int>(bmp.size()), 0, 0, -1, -1);
    if (status != 0) {
        char text[128];
        snprintf(text, sizeof text, "%s() failed, error %d", "KVTabletSetBackgroundImage2", status);
        m_errorText = text;
        return false;
    }
    return true;
}

void KVTabletDevice::setCaptureArea(int left, int top, int right, int bottom)
{
    if (m_pad) {
        const int area[4] = {left, top, right, bottom};
        m_pad->setCaptureArea(area);
    }
}

void KVTabletDevice::wake()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    // Set before the quit message is posted, so the loop that the message rouses finds the wake.
    // Without a window the flag alone ends the next runLoop at its first check.
    m_woken = true;
    if (m_window != nullptr) {
        hx_win_post(m_window, HX_WM_QUIT, 0, 0);
    }
}

void KVTabletDevice::status(int kind, int detail)
{
    if (kind != 1) {
        return;
    }
    // Under the delivery lock: a stop that came first has ended the delivery
    // and so the capture, and one that comes now waits until the listener
    // has heard of the error.
    std::lock_guard<std::recursive_mutex> delivery(m_deliveryLock);
    if (!m_delivering || m_listener == nullptr) {
        return;
    }
    // The number, and in words what it means for the person who reads it.
    m_errorText = formatError("pad error %ld", detail) +
                  (detail == PAD_GONE_TRANSPORT_ERR ? " (the pad went away)" : " (the link to the pad failed)");
    CaptureListener* listener = m_listener;
    // With the listener cleared, ink delivers nothing more either. The capture still counts as
    // running, so stopCapture is needed before another start.
    m_listener = nullptr;  // once a capture
    listener->onDeviceFailed();
}

void KVTabletDevice::runLoop()
{
    for (;;) {
        HX_HWND window;
        uintptr_t capture;
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            // Checked before each wait, so a wake that came before the loop began ends it without
            // blocking for a message.
            if (m_woken) {
                m_woken = false;
                break;
            }
            window = m_window;
            capture = m_capture;
        }
        HX_MSG message{};
        // A quit message only makes the loop look at the wakes again: one
        // left over from an earlier round ends nothing.
        if (hx_win_get(&message, nullptr, 0, 0) <= 0 || message.message == HX_WM_QUIT) {
            continue;
        }
        handleMessage(message, window, capture);
    }
    bool capturing;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        capturing = m_capturing;
    }
    // A wake can end the loop while the private stop message is still queued; the pad is then
    // stopped here. If the capture is still on, the acquisition continues for the next runLoop.
    if (!capturing) {
        endAcquisition();
    }
}

void KVTabletDevice::handleMessage(const HX_MSG& message, HX_HWND window, uintptr_t capture)
{
    if (message.message == kStopMessage && message.hwnd == window) {
        // A stop with another number is dropped: one posted for capture 1 must not end capture 2.
        if (message.wParam == capture) {
            endAcquisition();
        }
        return;
    }
    hx_win_dispatch(&message);
}

void KVTabletDevice::handleLeftovers()
{
    HX_HWND window;
    uintptr_t capture;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        window = m_window;
        capture = m_capture;
    }
    HX_MSG message{};
    for (int i = 0; i < kMostLeftovers && hx_win_peek(&message, nullptr, 0, 0, 1) > 0; ++i) {
        // Quit messages are thrown away, since startCapture has already cleared the wake they
        // announced. The others are dispatched while delivery is off, so ink and status ignore
        // what they bring.
        if (message.message != HX_WM_QUIT) {
            handleMessage(message, window, capture);
        }
    }
}

void KVTabletDevice::ink(int x, int y, int pressure, int time)
{
    std::lock_guard<std::recursive_mutex> lock(m_deliveryLock);
    if (!m_delivering || m_listener == nullptr) {
        return;
    }
    CaptureSample sample{x, y, pressure, time};
    // A negative time means the pad gave none, so it is worked out from the number of samples and
    // the pauses between strokes. At 5 ms a sample, the sample with count 10 gets 50 ms; if the
    // pen lifts there and comes down 300 ms later with the very next sample, that one gets 11 * 5
    // + 300 = 355 ms.
    if (time < 0) {
        if (pressure > 0 && m_lastPressure <= 0) {
            m_timeBase += m_stopwatch.getElapsed();
        }
        sample.time = static_cast<int>(m_sampleCount * m_msPerSample + m_timeBase);
        m_listener->onSample(&sample);
        ++m_sampleCount;
        // The pen has just lifted; the stopwatch measures the pause until the next sample with
        // pressure adds it to m_timeBase.
        if (pressure <= 0 && m_lastPressure != 0) {
            m_stopwatch.reset();
            m_stopwatch.start();
        }
        m_lastPressure = pressure;
        return;
    }
    // A sample with a time of its own passes unchanged and leaves the count and the pause timing
    // alone.
    m_listener->onSample(&sample);
}

}  // namespace harvox::padaccess
