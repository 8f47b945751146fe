/*
 * Plays a simulated capture. MockDevices opens and configures a MockDevice, whose startCapture
 * runs a MockDeviceThread that hands samples to the listener at a fixed interval: first the curve
 * or the stored points, then the tap on the OK button. stopCapture asks that thread to stop but
 * does not join it; the next startCapture or the destructor does. The thread reads the device's
 * configuration through a pointer, so it has to be joined before the device's members go.
 */
#include "connector/devices/mock_devices.h"

#include <cmath>

using de::quorvel::nubex::MutexLock;

// ---------------------------------------------------------------- thread

MockDeviceThread::MockDeviceThread(CaptureListener* listener, int okX, int okY,
                                   const MockConfig* config, int intervalMilliseconds)
    : mListener(listener), mOkX(okX), mOkY(okY), mConfig(config), mInterval(intervalMilliseconds)
{
}

// The flag is set before the lock is taken, so a deliver that gets the lock afterwards sees it. A
// second call does no harm: stopThread makes one after stopCapture has already asked.
void MockDeviceThread::requestStop()
{
    mStopRequested = true;
    mStopSemaphore.release();
    // Waits for a delivery in progress; later ones see the flag.
    MutexLock lock(mDeliveryLock);
}

bool MockDeviceThread::pause(int milliseconds)
{
    if (mStopRequested)
        return false;
    // Only requestStop releases the semaphore, so a wait that ends early means a stop. The second
    // look at the flag catches a stop that has set it but not yet released the semaphore.
    return !mStopSemaphore.waitFor(milliseconds) && !mStopRequested;
}

bool MockDeviceThread::deliver(int x, int y, int pressure, long long time)
{
    MutexLock lock(mDeliveryLock);
    if (mStopRequested)
        return false;
    // The sample lives on this stack frame, so a listener that keeps it has to copy it.
    CaptureSample sample;
    sample.x = x;
    sample.y = y;
    sample.pressure = pressure;
    sample.time = static_cast<int>(time);
    mListener->onSample(&sample);
    return true;
}

void MockDeviceThread::run()
{
    const int interval = mInterval;
    long long elapsed = 0;
    // Stored points take precedence; the "samples" setting counts only without them.
    if (mConfig->points.empty()) {
        const long long samples = mConfig->samples;
        const long long width = mConfig->captureWidth;
        const int height = mConfig->captureHeight;
        // With zero samples the loop body never runs, so the division by samples below is not
        // reached.
        for (long long i = 0; i < samples; ++i) {
            if (!pause(interval))
                return;
            // The curve adds the interval before delivering, so its first sample has time 20 at 50
            // samples a second. Stored points add it afterwards and begin at 0.
            elapsed += interval;
            // The product needs 64 bits: 21999 * 99999 is above the 32-bit range. Dividing by
            // samples + 1 keeps x below the width, as in 9 * 1280 / 11 = 1047 for the last of ten.
            const int x = static_cast<int>(i * width / (samples + 1));
            // Swings a third of the height around the middle: 160 to 800 for a height of 960.
            const int y = static_cast<int>(height * std::sin(static_cast<double>(i) * 12.0 /
                                                              static_cast<double>(samples)) /
                                               3.0 +
                                           height / 2);
            if (!deliver(x, y, 1023, elapsed))
                return;
        }
    } else {
        for (const CaptureSample& point : mConfig->points) {
            if (!pause(interval) || !deliver(point.x, point.y, point.pressure, elapsed))
                return;
            elapsed += interval;
        }
    }
    // A negative coordinate means that no OK button was set. Otherwise the tap is three samples:
    // pen up, pressed at the button, pen up.
    if (!pause(interval) || mOkX < 0 || mOkY < 0)
        return;
    elapsed += interval;
    if (!deliver(0, 0, 0, elapsed) || !pause(interval))
        return;
    elapsed += interval;
    if (!deliver(mOkX, mOkY, 1023, elapsed) || !pause(interval))
        return;
    deliver(0, 0, 0, elapsed + interval);
}

// ---------------------------------------------------------------- device

MockDevice::MockDevice() = default;

MockDevice::~MockDevice()
{
    stopThread();
}

void MockDevice::stopThread()
{
    // The lock stays held during the join, so a stopCapture on another thread never meets a
    // half-removed thread object.
    MutexLock lock(mThreadLock);
    if (mThread) {
        mThread->requestStop();
        mThread->join();
        mThread.reset();
    }
}

const CaptureDeviceInfo* MockDevice::info()
{
    mInfo.captureWidth = mConfig.captureWidth;
    mInfo.captureHeight = mConfig.captureHeight;
    mInfo.displayWidth = mConfig.displayWidth;
    mInfo.displayHeight = mConfig.displayHeight;
    mInfo.displayBitsPerPixel = 24;
    mInfo.pressureLevels = 512;
    mInfo.sampleRate = mConfig.sampleRate;
    mInfo.resolution = 200;
    mInfo.device = 0;
    mInfo.serverCanCapture = true;
    mInfo.hasProximity = true;
    mInfo.serial.assign(1, 0x11);
    mInfo.deviceName = "MockDevice";
    mInfo.driverName = "MockDriver";
    mInfo.moduleName = "MockModule";
    mInfo.className = "MockClass";
    return &mInfo;
}

bool MockDevice::startCapture(CaptureListener* listener, bool)
{
    // mCapturing stays set when the thread has played everything, so a new capture needs a
    // stopCapture first.
    if (mCapturing) {
        mErrorText = "already capturing";
        return false;
    }
    // The thread of the previous capture has been asked to stop by
    // stopCapture; it is joined before its place is taken.
    stopThread();
    MutexLock lock(mThreadLock);
    mCapturing = true;
    // The button position is copied here, so a later setOkButton counts from the next capture on.
    mThread.reset(new MockDeviceThread(listener, mOkX, mOkY, &mConfig, 1000 / mConfig.sampleRate));
    if (!mThread->start()) {
        // Dropped at once, so that stopThread does not join a thread that never ran.
        mThread.reset();
        mCapturing = false;
        mErrorText = "cannot start thread";
        return false;
    }
    return true;
}

bool MockDevice::stopCapture()
{
    {
        MutexLock lock(mThreadLock);
        if (mThread)
            mThread->requestStop();
    }
    // Cleared only after requestStop has returned, so a new capture is refused while the old one
    // may still deliver.
    mCapturing = false;
    return true;
}

bool MockDevice::setImage(const de::quorvel::nubex::Image&, bool)
{
    return true;
}

void MockDevice::setOkButton(int x, int y)
{
    mOkX = x;
    mOkY = y;
}

bool MockDevice::configure(const char* text)
{
    if (!mConfig.parse(text)) {
        mErrorText = mConfig.getErrorText();
        return false;
    }
    return true;
}

void MockDevice::wake()
{
    mWakeSemaphore.release();
}

void MockDevice::runLoop()
{
    // The semaphore counts, so a wake that comes before this wait ends it at once.
    mWakeSemaphore.wait();
}

const char* MockDevice::getErrorText()
{
    return mErrorText.c_str();
}

// ---------------------------------------------------------------- list

MockDevices::MockDevices(const std::string& configuration) : mConfiguration(configuration) {}

bool MockDevices::enumerate()
{
    mErrorText.clear();
    return true;
}

int MockDevices::getCount()
{
    return 1;
}

const CaptureDeviceEntry* MockDevices::getEntry(unsigned index)
{
    if (index != 0) {
        mErrorText = "index out of range";
        return nullptr;
    }
    mEntry.deviceClass = "class";
    mEntry.manufacturer = "manu";
    mEntry.model = "model";
    mEntry.module = "module";
    mEntry.name = "name";
    mEntry.configuration.clear();
    mEntry.paired = true;
    return &mEntry;
}

CaptureDevice* MockDevices::open(unsigned index, bool)
{
    if (index != 0) {
        mErrorText = "index out of range";
        return nullptr;
    }
    // The unique_ptr deletes the device when its configuration is refused, which is why the error
    // text is copied first. On success the caller owns the device.
    std::unique_ptr<MockDevice> device(new MockDevice());
    if (!mConfiguration.empty() && !device->configure(mConfiguration.c_str())) {
        mErrorText = device->getErrorText();
        return nullptr;
    }
    return device.release();
}

CaptureDevice* MockDevices::openDefault(bool encrypt)
{
    return open(0, encrypt);
}

const char* MockDevices::getErrorText()
{
    return mErrorText.c_str();
}

bool MockDevices::wrongDevice()
{
    return false;
}

void MockDevices::shutdown() {}
