#pragma once
// Simulated capture devices: a list with exactly one device, which plays a
// sine curve or the points of a stored signature on a thread of its own and
// then, when the dialog has an "OKAction" button, taps that button.
#include <atomic>
#include <memory>
#include <string>

#include "connector/devices/capture_device.h"
#include "connector/devices/mock_config.h"
#include "foundation/base/counting_semaphore.h"
#include "foundation/base/mutex.h"
#include "foundation/base/thread.h"

class MockDeviceThread;

class MockDevice : public CaptureDevice {
public:
    MockDevice();
    // Stops the thread of the latest capture and joins it.
    ~MockDevice() override;

    const CaptureDeviceInfo* info() override;
    bool startCapture(CaptureListener* listener, bool echo) override;
    // Returns once no sample can reach the listener any more. Must not be
    // called while holding a lock that the listener's onSample takes.
    bool stopCapture() override;
    bool setImage(const de::quorvel::nubex::Image& image, bool standalone) override;
    void setOkButton(int x, int y) override;
    bool configure(const char* text) override;
    void wake() override;
    void runLoop() override;
    const char* getErrorText() override;

private:
    void stopThread();

    std::string mErrorText;
    std::atomic<bool> mCapturing{false};
    // Guards mThread against a stopCapture from another thread while a new
    // capture replaces it.
    de::quorvel::nubex::Mutex mThreadLock;
    std::unique_ptr<MockDeviceThread> mThread;
    int mOkX = -1;
    int mOkY = -1;
    MockConfig mConfig;
    de::quorvel::nubex::CountingSemaphore mWakeSemaphore;
    CaptureDeviceInfo mInfo;
};

class MockDevices : public CaptureDevices {
public:
    explicit MockDevices(const std::string& configuration);

    bool enumerate() override;
    int getCount() override;
    const CaptureDeviceEntry* getEntry(unsigned index) override;
    CaptureDevice* open(unsigned index, bool encrypt) override;
    CaptureDevice* openDefault(bool encrypt) override;
    const char* getErrorText() override;
    bool wrongDevice() override;
    void shutdown() override;

private:
    std::string mErrorText;
    std::string mConfiguration;
    CaptureDeviceEntry mEntry;
};

// The thread of one capture of a MockDevice.
class MockDeviceThread : public de::quorvel::nubex::Thread {
public:
    // intervalMilliseconds: the wait before each sample (a device waits
    // 1000 / sampleRate).
    MockDeviceThread(CaptureListener* listener, int okX, int okY, const MockConfig* config,
                     int intervalMilliseconds);

    void run() override;
    // After it returns no sample reaches the listener; the thread ends soon.
    void requestStop();

private:
    // Waits the sample interval; false when a stop came first.
    bool pause(int milliseconds);
    // Delivers the sample unless a stop was requested; false when stopped.
    bool deliver(int x, int y, int pressure, long long time);

    CaptureListener* mListener;
    int mOkX;
    int mOkY;
    const MockConfig* mConfig;
    int mInterval;
    std::atomic<bool> mStopRequested{false};
    de::quorvel::nubex::CountingSemaphore mStopSemaphore;
    // Held around the test of the stop flag and the delivery.
    de::quorvel::nubex::Mutex mDeliveryLock;
};
