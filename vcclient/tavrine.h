#pragma once
// The pad side of the client plug-ins: a pad thread that searches for the
// local pad (every search period while none is found), opens it and reads its
// input reports, and the feature requests that arrive over the channel. The
// reports pass unchanged, except that display images sent in pieces are
// collected, zlib images inflated and written in the form the pad takes, and
// the capability and status answers are adjusted.
//
// Results leave through five callbacks. A subclass must call shutdown() in
// its own destructor, so that the pad thread never calls into a half-
// destroyed object.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vcclient/hid_pad_backend.h"

namespace zerr {

struct TavrineTiming {
    int searchPeriodMs = 5000;    // between searches while no pad is found
    int readErrorPauseMs = 1000;  // after a read error closed the pad
};

class Tavrine {
public:
    explicit Tavrine(std::unique_ptr<HidPadBackend> backend, TavrineTiming timing = {});
    // Stops and joins the pad thread, closes the pad.
    virtual ~Tavrine();
    Tavrine(const Tavrine&) = delete;
    Tavrine& operator=(const Tavrine&) = delete;

    // Starts the pad thread; false (logged) when it cannot start.
    bool initialize();
    // Stops the pad thread (no callback after it returns) and waits for it.
    void shutdown();

    // On the channel's delivery thread; each answers through a callback:
    // a failed GET nothing, a SET featureAck(id, ok).
    void getFeature(const uint8_t* request, size_t length);
    void setFeature(const uint8_t* report, size_t length);

    static constexpr size_t kFeatureSize = 256;
    static constexpr size_t kReadSize = 512;
    static constexpr size_t kImageLimit = 1u << 20;     // bytes collected
    static constexpr size_t kInflatedLimit = 768000;     // bytes inflated
    static constexpr size_t kImagePiece = 253;

protected:
    virtual void inputReport(const uint8_t* data, size_t length) = 0;
    virtual void featureResult(const uint8_t* data, size_t length) = 0;
    virtual void featureAck(uint8_t reportId, uint8_t ok) = 0;
    virtual void setReady(int flag) = 0;
    virtual void deviceFound(const char* deviceId) = 0;

private:
    void threadProc();
    void findPad();
    void readReport();
    void closeDevice();
    void waitForStop(int milliseconds);
    std::shared_ptr<HidPadDevice> device();

    bool endImage(const std::shared_ptr<HidPadDevice>& pad);
    bool writeImageReports(HidPadDevice& pad, const uint8_t* data, size_t length);
    bool writeFeature(HidPadDevice& pad, const uint8_t* report, size_t length);

    std::unique_ptr<HidPadBackend> mBackend;
    TavrineTiming mTiming;
    std::mutex mDeviceLock;  // guards mDevice (the pointer, not the I/O)
    std::shared_ptr<HidPadDevice> mDevice;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    int mStopEvent = -1;
    uint8_t mReadBuffer[kReadSize];
    // The image being collected (delivery thread only).
    std::vector<uint8_t> mImage;
    int mImageMode = -1;
};

}  // namespace zerr
