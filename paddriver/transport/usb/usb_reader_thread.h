#pragma once
// The device I/O of one open USB pad: the device from the USB seam, the
// machine-wide device lock, a recursive device mutex (waits of at most
// 5000 ms) around every use of the device, a transfer mutex around the
// queue of output-report bytes, and the reader thread.
//
// The reader reads input reports with time-outs of 20 ms and, between
// reads, writes the queued output bytes in 64-byte reports. After an unplug
// it reports padvocab::kPadGone once, stops all I/O and sleeps until it is paused or
// terminated; other lasting errors make it back off.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/base/thread.h"
#include "paddriver/transport/usb/usb_device.h"
#include "platform/sessions/named_lock.h"
#include "platform/threads/recursive_timed_mutex.h"
#include "platform/threads/worker_state.h"

class CHid;

class HidWinThread : private de::quorvel::nubex::Thread {
public:
    // State flags.
    enum : uint32_t { kTerminate = 0x01, kEnded = 0x02, kPause = 0x04, kPaused = 0x08, kRunning = 0x10 };

    // Opens the owner's pad and starts the reader.
    explicit HidWinThread(CHid& owner);
    ~HidWinThread() override;

    bool isOpen() const { return device() != nullptr; }
    bool hasBulk() const
    {
        const auto open = device();
        return open != nullptr && open->hasBulk();
    }
    const std::string& interfacePath() const { return mInterfacePath; }

    int getFeature(uint8_t* buffer, int length);
    int setFeature(const uint8_t* data, int length);
    int trBuffered(const uint8_t* data, int length);
    int setThreadState(int state);
    // -5 without a USB backend, -1 when the pad did not open, 0.
    int open();
    void close();

    static int getNumberDevices(std::vector<struct HidDeviceEntry>& entries);

private:
    void run() override;
    // The open device; the reader keeps its own reference while it reads, so
    // that a close on another thread never pulls the device from under it.
    std::shared_ptr<harvox::usb::UsbDevice> device() const { return std::atomic_load(&mDevice); }
    void openFile();
    void closeFile();
    bool lockDevice(const char* caller);
    void unlockDevice();
    void createDeviceSynch(const std::string& identifier);
    // One step of the reader: writes what is queued, reads one report.
    void waitForDevice();
    int hidWrite(harvox::usb::UsbDevice& device);
    int hidRead(harvox::usb::UsbDevice& device);
    void deviceGone();
    void backOff();

    CHid& mOwner;
    harvox::platform::WorkerState mState;  // the state flags above
    harvox::platform::RecursiveTimedMutex mDeviceMutex;
    std::mutex mTransferMutex;
    std::shared_ptr<harvox::usb::UsbDevice> mDevice;
    harvox::platform::NamedLock mDeviceSynch;
    bool mSynchHeld = false;
    std::string mInterfacePath;
    // Output-report bytes: queued, handed to the device (sent) and written
    // (confirmed); all go back to 0 once everything is written.
    std::vector<uint8_t> mTransmit;
    size_t mSent = 0;
    size_t mConfirmed = 0;
    std::atomic<bool> mGone{false};
    int mBackOffMs = 0;
    bool mStarted = false;
};
