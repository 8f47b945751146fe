#pragma once
// A Wintab context imitated for one open pad: a copy of the caller's
// LOGCONTEXTA, the window that owns the context, a time base and a queue of
// 28-byte packets. Pen samples from the pad device object are scaled into
// the context's output range and queued while acquiring; the window gets
// WT_PACKET for the first packet into an empty queue and for every tenth,
// and the status message 0x7FFF for status changes.
//
// The queue holds at most kMaxQueued packets; further ones are dropped, with
// one level-2 line each time the queue runs full.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "paddriver/protocol/device/apad_listener.h"
#include "paddriver/abi/wintab_abi.h"

class WinTabEmu : public APadListener {
public:
    static constexpr uint32_t kAcquiring = 4;
    static constexpr size_t kMaxQueued = 10000;
    static constexpr uint32_t kStatusMessage = 0x7FFF;

    WinTabEmu();
    // The context is copied; null leaves it zero.
    explicit WinTabEmu(const HX_LOGCONTEXTA* context);
    WinTabEmu(const WinTabEmu& other);
    WinTabEmu& operator=(const WinTabEmu&) = delete;
    ~WinTabEmu() override;

    void screenEvent(int32_t x, int32_t y, int32_t pressure, int32_t serial, int32_t time) override;
    void tabletEvent(const HX_WINTAB_PACKET* packet) override;
    void pointEvent(int32_t x, int32_t y, int32_t pressure, int32_t serial, int32_t time) override;
    // Logged; posted as 0x7FFF (wParam what, lParam detail) when a window is set.
    void SendStatusUpdate(int32_t what, int32_t detail) override;

    // Window := none, the other's context, an empty queue; flags and time
    // base stay.
    virtual void assign(const WinTabEmu& other);
    // Time base := now.
    virtual void AcquireStart();
    virtual void AcquireStop() = 0;
    // Copies the context; null changes nothing. Set before acquisition
    // starts: the pen threads read it without a lock.
    virtual void setContext(const HX_LOGCONTEXTA* context);
    virtual void addPacket(const HX_WINTAB_PACKET* packet);
    // Moves up to n packets (28 bytes each) into the buffer: the number moved.
    virtual int getPackets(int n, void* buffer);
    virtual void clearQueue();

    void setWindow(HX_HWND window) { mWindow.store(window); }
    HX_HWND getWindow() const { return mWindow.load(); }
    const HX_LOGCONTEXTA& getContext() const { return mContext; }
    bool isAcquiring() const { return (mFlags.load() & kAcquiring) != 0; }
    size_t queued();

    // The scaling of a pen sample into the context's output range, in 64
    // bits; an input extent of 0 leaves that coordinate as it is.
    static void scalePacket(const HX_LOGCONTEXTA& context, HX_WINTAB_PACKET& packet);

protected:
    void setAcquiring(bool on);
    uint32_t elapsed() const;

private:
    void build(int32_t x, int32_t y, int32_t pressure, int32_t serial, int32_t time, HX_WINTAB_PACKET& packet) const;

    std::atomic<uint32_t> mFlags{0};
    HX_LOGCONTEXTA mContext{};
    std::atomic<HX_HWND> mWindow{nullptr};
    std::atomic<uint32_t> mTimeBase{0};
    std::mutex mQueueLock;
    std::deque<HX_WINTAB_PACKET> mQueue;
    bool mOverflowing = false;
};
