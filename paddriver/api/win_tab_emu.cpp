/*
 * Turns pen samples into packets in the context's output coordinates, queues them and notifies the
 * owner window. The three event methods scale from different input ranges but all end in
 * addPacket, which discards the packet unless the acquiring flag is set and a window is known. A
 * reader empties the queue through getPackets, usually from another thread than the one that fills
 * it. The queue and its overflow flag share one mutex, while window, flags and time base are
 * atomics that are read without it.
 */
#include "paddriver/api/win_tab_emu.h"

#include <cstring>

#include "platform/threads/ticks.h"
#include "utility/lprintf.h"
#include "utility/oshdr.h"

namespace {

constexpr uint32_t kPacketMessage = HX_WT_PACKET;

bool isMarker(int32_t value)
{
    // Such a coordinate stands for a button and not for a position, so it must not be scaled.
    return value == -1 || value == -2;
}

// factor × offset / extent, in 64 bits, narrowed; an extent of 0 gives the
// fallback (the value unscaled).
int32_t proportion(int64_t factor, int64_t offset, int64_t extent, int32_t fallback)
{
    if (extent == 0) {
        return fallback;
    }
    // Division truncates toward zero: 999 × 500 / 1000 is 499.5 and gives 499.
    return static_cast<int32_t>(factor * offset / extent);
}

}  // namespace

WinTabEmu::WinTabEmu() = default;

WinTabEmu::WinTabEmu(const HX_LOGCONTEXTA* context)
{
    setContext(context);
}

WinTabEmu::WinTabEmu(const WinTabEmu& other) : APadListener()
{
    assign(other);
}

WinTabEmu::~WinTabEmu()
{
    mWindow.store(nullptr);
    clearQueue();
}

void WinTabEmu::assign(const WinTabEmu& other)
{
    // The window goes first, so that a sample starting after this line cannot refill the queue
    // being emptied.
    mWindow.store(nullptr);
    mContext = other.mContext;
    clearQueue();
}

void WinTabEmu::AcquireStart()
{
    mTimeBase.store(harvox::platform::tickCount());
}

void WinTabEmu::setContext(const HX_LOGCONTEXTA* context)
{
    if (context != nullptr) {
        std::memcpy(&mContext, context, sizeof mContext);
    }
}

void WinTabEmu::setAcquiring(bool on)
{
    if (on) {
        mFlags.fetch_or(kAcquiring);
    } else {
        mFlags.fetch_and(~kAcquiring);
    }
}

uint32_t WinTabEmu::elapsed() const
{
    return GetTicksSince(mTimeBase.load());
}

void WinTabEmu::scalePacket(const HX_LOGCONTEXTA& c, HX_WINTAB_PACKET& packet)
{
    const int32_t x = packet.pkX;
    const int32_t y = packet.pkY;
    // One marker is enough to leave both coordinates alone: (-2, 500) stays (-2, 500).
    if (isMarker(x) || isMarker(y)) {
        return;
    }
    // Tested here because proportion's fallback would still have the output origin added to it.
    if (c.lcInExtX != 0) {
        packet.pkX = proportion(int64_t{c.lcOutExtX} - c.lcOutOrgX - 1, int64_t{x} - c.lcInOrgX, c.lcInExtX, x) +
                     c.lcOutOrgX;
    }
    if (c.lcInExtY == 0) {
        return;
    }
    // An extent below the origin means that y keeps its direction. With origin 0, extent -1000 and
    // input extent 1000, y 250 becomes 999 × 250 / 1000 = 249.
    if (c.lcOutExtY < c.lcOutOrgY) {
        packet.pkY = c.lcOutOrgY +
                     proportion(int64_t{c.lcOutOrgY} - c.lcOutExtY - 1, int64_t{y} - c.lcInOrgY, c.lcInExtY, y);
    } else {
        packet.pkY = c.lcOutExtY -
                     proportion(int64_t{c.lcOutExtY} - c.lcOutOrgY - 1, int64_t{y} - c.lcOutOrgY, c.lcInExtY, y) -
                     c.lcOutOrgY;
    }
}

void WinTabEmu::tabletEvent(const HX_WINTAB_PACKET* packet)
{
    if (packet == nullptr) {
        return;
    }
    HX_WINTAB_PACKET scaled = *packet;
    scalePacket(mContext, scaled);
    // Zero means the sample carries no time. Any other value, all ones included, passes unchanged.
    if (scaled.pkTime == 0) {
        scaled.pkTime = elapsed();
    }
    addPacket(&scaled);
}

void WinTabEmu::build(int32_t x, int32_t y, int32_t pressure, int32_t serial, int32_t time,
                      HX_WINTAB_PACKET& packet) const
{
    packet = HX_WINTAB_PACKET{};
    packet.pkX = x;
    packet.pkY = y;
    packet.pkNormalPressure = static_cast<uint32_t>(pressure);
    packet.pkSerialNumber = static_cast<uint32_t>(serial);
    packet.pkTime = time == 0 ? elapsed() : static_cast<uint32_t>(time);
}

void WinTabEmu::pointEvent(int32_t x, int32_t y, int32_t pressure, int32_t serial, int32_t time)
{
    const HX_LOGCONTEXTA& c = mContext;
    HX_WINTAB_PACKET packet;
    build(0, 0, pressure, serial, time, packet);
    // Unlike scalePacket, a marker here leaves both coordinates at 0, and the packet is still
    // queued with its pressure, serial and time.
    if (!isMarker(x) && !isMarker(y)) {
        packet.pkX = proportion(int64_t{c.lcOutExtX} - 1, int64_t{x} - c.lcInOrgX, c.lcInExtX, x) + c.lcOutOrgX;
        if (c.lcOutExtY < 0) {
            packet.pkY =
                proportion(1 - int64_t{c.lcOutExtY}, int64_t{y} - c.lcInOrgY, c.lcInExtY, y) + c.lcOutOrgY;
        } else {
            packet.pkY = c.lcOutExtY -
                         proportion(int64_t{c.lcOutExtY} - 1, int64_t{y} - c.lcOutOrgY, c.lcInExtY, y) -
                         c.lcOutOrgY;
        }
    }
    addPacket(&packet);
}

void WinTabEmu::screenEvent(int32_t x, int32_t y, int32_t pressure, int32_t serial, int32_t time)
{
    const HX_LOGCONTEXTA& c = mContext;
    // Negative positions are clamped to the edge, so the button markers have no special meaning
    // for screen samples.
    x = x < 0 ? 0 : x;
    y = y < 0 ? 0 : y;
    HX_WINTAB_PACKET packet;
    build(0, 0, pressure, serial, time, packet);
    packet.pkX = proportion(int64_t{c.lcOutExtX} - c.lcOutOrgX + 1, x, c.lcSysExtX, x) + c.lcOutOrgX;
    if (c.lcOutExtY < c.lcOutOrgY) {
        packet.pkY = proportion(int64_t{c.lcOutOrgY} - c.lcOutExtY - 1, y, c.lcSysExtY, y) + c.lcOutOrgY;
    } else {
        packet.pkY =
            c.lcOutExtY - proportion(int64_t{c.lcOutExtY} - c.lcOutOrgY + 1, y, c.lcSysExtY, y) - c.lcOutOrgY;
    }
    addPacket(&packet);
}

void WinTabEmu::addPacket(const HX_WINTAB_PACKET* packet)
{
    // Read once, so the window that was checked is also the one posted to, even if setWindow runs
    // in between.
    const HX_HWND window = mWindow.load();
    if (!isAcquiring() || window == nullptr) {
        return;
    }
    size_t count = 0;
    // Decided under the lock but acted on after it is released, so logging and posting do not hold
    // up the reader.
    bool overflowStarts = false;
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        if (mQueue.size() >= kMaxQueued) {
            overflowStarts = !mOverflowing;
            mOverflowing = true;
        } else {
            mQueue.push_back(*packet);
            count = mQueue.size();
        }
    }
    if (overflowStarts) {
        lprintf(2, "%s(): queue full (%d packets), dropping packets until the caller reads them\n",
                "WinTabEmu::addPacket", static_cast<int>(kMaxQueued));
    }
    // The count is the queue's length, not a running total: a reader that cuts 12 packets to 9
    // causes another message when the next one arrives. A dropped packet leaves it 0 and posts
    // nothing.
    if (count == 1 || (count != 0 && count % 10 == 0)) {
        hx_win_post(window, kPacketMessage, 0, 0);
    }
}

int WinTabEmu::getPackets(int n, void* buffer)
{
    if (n <= 0 || buffer == nullptr) {
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int moved = 0;
    std::lock_guard<std::mutex> lock(mQueueLock);
    while (moved < n && !mQueue.empty()) {
        std::memcpy(out + static_cast<size_t>(moved) * sizeof(HX_WINTAB_PACKET), &mQueue.front(),
                    sizeof(HX_WINTAB_PACKET));
        mQueue.pop_front();
        ++moved;
    }
    // Room has been made, so the next time the queue fills is logged as a new overflow.
    if (moved != 0) {
        mOverflowing = false;
    }
    return moved;
}

void WinTabEmu::clearQueue()
{
    std::lock_guard<std::mutex> lock(mQueueLock);
    mQueue.clear();
    mOverflowing = false;
}

// A snapshot: another thread may add or take packets as soon as the lock is released.
size_t WinTabEmu::queued()
{
    std::lock_guard<std::mutex> lock(mQueueLock);
    return mQueue.size();
}

void WinTabEmu::SendStatusUpdate(int32_t what, int32_t detail)
{
    const HX_HWND window = mWindow.load();
    lprintf(2, "%s(): notify %p, What %d, Detail %d\n", "WinTabEmu::SendStatusUpdate", static_cast<void*>(window),
            what, detail);
    // Status goes out whether or not the context is acquiring; a window is enough.
    if (window != nullptr) {
        hx_win_post(window, kStatusMessage, static_cast<HX_WPARAM>(what), static_cast<HX_LPARAM>(detail));
    }
}
