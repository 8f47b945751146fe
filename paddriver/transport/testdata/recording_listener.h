#pragma once
// A WProtocolListener for the transport tests: it takes pen reports by their
// lengths as the device object does (0x01 7, 0x10 17, 0x30 9, 0x31 21, 0x33
// 17, 0x34 11 bytes, nothing when shorter) and any other report whole, and
// records reports, confirmations and errors for the test thread to wait on.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "paddriver/transport/wprotocol.h"

class RecordingListener : public WProtocolListener {
public:
    using Bytes = std::vector<uint8_t>;

    static unsigned reportLength(uint8_t id)
    {
        switch (id) {
        case 0x01: return 7;
        case 0x10: return 17;
        case 0x30: return 9;
        case 0x31: return 21;
        case 0x33: return 17;
        case 0x34: return 11;
        default: return 0;
        }
    }

    int processMessage(const uint8_t* data, unsigned length) override
    {
        unsigned taken = reportLength(data[0]);
        if (taken == 0) {
            taken = length;
        } else if (length < taken) {
            return 0;
        }
        std::lock_guard<std::mutex> lock(mLock);
        mReports.emplace_back(data, data + taken);
        mChanged.notify_all();
        return static_cast<int>(taken);
    }
    int confirmMessage(const uint8_t* data, unsigned length) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        mConfirms.emplace_back(data, data + length);
        mChanged.notify_all();
        return 0;
    }
    int getAckTimeout() override { return mAckTimeout; }
    void requestStatus() override {}
    void transportError(int code) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        mErrors.push_back(code);
        mChanged.notify_all();
    }
    void acquisitionStarted() override {}
    void acquisitionStopped() override {}

    void setAckTimeout(int milliseconds) { mAckTimeout = milliseconds; }
    std::vector<Bytes> reports()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mReports;
    }
    std::vector<Bytes> confirms()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mConfirms;
    }
    std::vector<int> errors()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mErrors;
    }
    // Waits (at most 20 s) until the test holds; false on time-out.
    bool waitUntil(const std::function<bool(RecordingListener&)>& test)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(20), [&] {
            lock.unlock();
            const bool done = test(*this);
            lock.lock();
            return done;
        });
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<Bytes> mReports;
    std::vector<Bytes> mConfirms;
    std::vector<int> mErrors;
    int mAckTimeout = 1000;
};
