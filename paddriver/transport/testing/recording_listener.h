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

#include "platform/testing/wait_until.h"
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
        const unsigned pen = reportLength(data[0]);
        if (length < pen) {
            return 0;
        }
        const unsigned taken = pen != 0 ? pen : length;
        std::lock_guard<std::mutex> lock(mLock);
        mOffered.push_back(length);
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
    void clear()
    {
        std::lock_guard<std::mutex> lock(mLock);
        mReports.clear();
        mOffered.clear();
        mConfirms.clear();
        mErrors.clear();
    }
    std::vector<Bytes> reports()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mReports;
    }
    // The lengths processMessage was given.
    std::vector<unsigned> offered()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mOffered;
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
    // Waits (at most 20 s) for count reports 0x01 and checks that sample i
    // has x = i; a text of what is wrong, or "".
    std::string strokeProblem(size_t count)
    {
        waitUntil([&](RecordingListener& l) { return l.reports().size() >= count; });
        const std::vector<Bytes> all = reports();
        if (all.size() != count) {
            return std::to_string(all.size()) + " reports";
        }
        for (size_t i = 0; i < count; ++i) {
            if (all[i].size() < 5 || all[i][0] != 0x01 || static_cast<size_t>(all[i][3] << 8 | all[i][4]) != i) {
                return "report " + std::to_string(i) + " out of place";
            }
        }
        return "";
    }
    // Waits (at most 20 s) until the test holds; false on time-out.
    bool waitUntil(const std::function<bool(RecordingListener&)>& test)
    {
        return harvox::testing::waitUntil(mLock, mChanged, [&] { return test(*this); });
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<Bytes> mReports;
    std::vector<unsigned> mOffered;
    std::vector<Bytes> mConfirms;
    std::vector<int> mErrors;
    int mAckTimeout = 1000;
};
