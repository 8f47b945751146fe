/*
 * Gives tests a view of both ends of a device: the state inside it and the events it reports.
 * RecordingPadListener copies packets and status updates into lists under one mutex, so events may
 * arrive on one thread while a test reads on another. ProbeDevice passes its arguments to
 * WTVDevice and changes no behaviour; its using declarations only make inherited members public.
 */
#pragma once
// A pad device object on a FakePad, with its state open to the tests, and a
// listener that records what the device handed upward.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "paddriver/protocol/testing/fake_pad.h"
#include "paddriver/protocol/device/wtvdevice.h"

class RecordingPadListener : public APadListener {
public:
    // Screen and point events are dropped; only tablet packets and status updates are kept.
    void screenEvent(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void pointEvent(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void tabletEvent(const HX_WINTAB_PACKET* packet) override
    {
        // The packet is copied, so the caller's pointer need only be valid, and not null, during
        // the call.
        std::lock_guard<std::mutex> lock(mLock);
        mPackets.push_back(*packet);
    }
    void SendStatusUpdate(int32_t what, int32_t detail) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStatus.emplace_back(what, detail);
    }
    // Returns a copy made under the lock, so a test can walk it while further packets arrive;
    // later ones need a new call.
    std::vector<HX_WINTAB_PACKET> packets()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mPackets;
    }
    std::vector<std::pair<int, int>> status()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mStatus;
    }

private:
    std::mutex mLock;
    std::vector<HX_WINTAB_PACKET> mPackets;
    std::vector<std::pair<int, int>> mStatus;
};

class ProbeDevice : public WTVDevice {
public:
    ProbeDevice(std::shared_ptr<FakePad::Shared> pad, const PadConfiguration& configuration, unsigned intent,
                APadListener* listener, PendingMessages::Clock clock = nullptr, PendingMessages::Sleep sleep = nullptr)
        : WTVDevice(FakePad::maker(pad), true, configuration, intent, listener, std::move(clock), std::move(sleep))
    {
    }
    using WTVDevice::awaitImageReady;
    using WTVDevice::mAcquiring;
    using WTVDevice::mBackgroundColor;
    using WTVDevice::mBrightness;
    using WTVDevice::mClip;
    using WTVDevice::mColorLcd;
    using WTVDevice::mDhBase;
    using WTVDevice::mDhPrime;
    using WTVDevice::mEncrypt;
    using WTVDevice::mKeyBuffer;
    using WTVDevice::mLastResult;
    using WTVDevice::mMaxX;
    using WTVDevice::mPadPublicKey;
    using WTVDevice::mPenColor;
    using WTVDevice::mPenWidth;
    using WTVDevice::mRsaStates;
    using WTVDevice::mStatus;
    using WTVDevice::mUid;
    using WTVDevice::mUid2;
    using WTVDevice::mAwaitReady;
    using WTVDevice::mModel;
    using WTVDevice::mSessionErrorArmed;
};
