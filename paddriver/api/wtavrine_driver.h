#pragma once
// The context object of a driver object: a Wintab context (WinTabEmu) around
// one pad device object, with a recursive driver lock that every call into
// the device takes (except isValid). Starting a capture, showing an image
// and the settings (ink mode, colours, pen, brightness, clip rectangle, the
// encryption flag) are work for a thread of the object's own: the caller
// returns at once, the work runs in the order handed over, each piece under
// the driver lock, and a call that reads from the pad (or clears or resets
// it) waits until the work handed over before has run.
//
// The requests of a page bound how long the pad may hold them: a stop cuts
// the work still to run short (it ends at once) and has a time of its own,
// and so has the close of the object (idle screen and the device's end); a
// pad that is stuck busy, silent or gone cannot hold a capture, its stop or
// a "deselect" longer, and no caller waits for the lock behind a wait that
// a stop cannot end.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "paddriver/api/win_tab_emu.h"

class PadConfiguration;
class WTVDevice;

class WTavrineDriver : public WinTabEmu {
public:
    // Opens the pad of the host text (or null) and port with the intent of
    // the device object; a pad that does not answer is not an error: callers
    // ask isValid next.
    WTavrineDriver(const HX_LOGCONTEXTA* context, const char* host, int port, unsigned intent,
                   const PadConfiguration& configuration);
    // Testing: around a device made by the caller (owned from now on).
    WTavrineDriver(const HX_LOGCONTEXTA* context, std::unique_ptr<WTVDevice> device);
    ~WTavrineDriver() override;

    // Logged as a program error; resets the time base only.
    void AcquireStart() override;
    void AcquireStop() override;
    virtual int getPortName(std::string& name);
    // Starts a capture with the image shown while capturing: 0.
    virtual int AcquireStart(const std::string& image);
    // Shows the image (bytes of a display image format): 0.
    virtual int setImage(const std::string& image);
    virtual bool isValid();
    virtual void clearLcd();
    virtual uint32_t getUid();
    virtual void setDeviceId(uint32_t id);
    virtual void getUid2(std::string& uid2);
    virtual void setEncryption(int value);
    virtual void setBrightness(int value);
    virtual void setPenColor(int colour);
    virtual void setBackgroundColor(int colour);
    virtual void setPenThickness(int value);
    virtual void setClipRect(const int32_t* rectangle);
    virtual void doErrorReset();

    // The device's ink mode, under the driver lock.
    void setInkMode(bool on);
    // The object is about to go: whatever runs on the worker thread stops
    // waiting for the pad at once, and the idle screen and the device's end
    // have a bounded time from now on. The destructor calls it too.
    void beginClose();
    WTVDevice* getDevice() const { return mDevice.get(); }

private:
    // Runs work under the driver lock on the worker thread, after the work
    // handed over before; returns at once.
    void handOver(std::function<void()> work);
    // Waits until the work handed over so far has run.
    void awaitWork();
    // The driver lock, once the work handed over so far has run.
    std::unique_lock<std::recursive_mutex> lockAfterWork();
    void runWork();
    void endWorker();

    std::recursive_mutex mDriverLock;
    std::unique_ptr<WTVDevice> mDevice;
    bool mClosing = false;
    std::mutex mWorkLock;  // mWork, mWorking, mWorkerEnds, mWorker
    std::condition_variable mWorkChanged;
    std::deque<std::function<void()>> mWork;
    bool mWorking = false;
    bool mWorkerEnds = false;
    std::thread mWorker;
};
