/*
 * Keeps one scripted pad shared between the test, the backend and each device the backend hands
 * out. findPad() counts the search and, while the pad is plugged, returns a device stamped with
 * the current generation. unplug() raises the generation, so reads and feature calls on devices
 * opened earlier fail from then on, even after plug(), and the code under test has to search
 * again. Input passes from push() through a queue to readReport(), and successful writes of both
 * kinds land in one ordered list.
 */
#pragma once
// A pad backend for the tests: one scripted pad that can be plugged and
// unplugged, with input reports pushed by the test, answers to GET FEATURE
// by report id, and a record of everything written to it (feature reports
// and bulk transfers, in order). Thread-safe: the pad thread reads while the
// test thread scripts.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threads/poll_wait.h"
#include "vcclient/hid_pad_backend.h"

namespace zerr::testing {

using Bytes = std::vector<uint8_t>;

struct FakePad {
    std::mutex lock;
    std::condition_variable changed;
    bool plugged = true;
    bool bulk = false;
    bool failSets = false;   // every SET FEATURE fails (error 31)
    bool failBulk = false;   // bulk transfers fail (error 31)
    int generation = 0;      // counts plug-ins; a device of an older one is gone
    int searches = 0;
    int bulkResets = 0;
    // Not emptied by unplug(): reports still queued then go to the next device that reads.
    std::deque<Bytes> input;
    std::map<uint8_t, Bytes> features;  // GET answers by report id
    struct Write {
        bool bulk;
        Bytes data;
    };
    std::vector<Write> writes;
    int inputEvent = harvox::platform::createWakeEvent();

    // Backend and devices hold the pad by shared_ptr, so the event is closed only when none of
    // them can wait on it any more.
    ~FakePad() { harvox::platform::closeWakeEvent(inputEvent); }

    void push(const Bytes& report)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            input.push_back(report);
        }
        harvox::platform::signalWakeEvent(inputEvent);
    }
    void unplug()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            plugged = false;
            // Raised here, while plug() leaves it alone: a device of generation 0 stays dead after
            // unplug() and plug(), and the next findPad() hands out generation 1.
            ++generation;
        }
        // Wakes a blocked readReport(), which then sees the changed generation and fails without
        // waiting for its timeout.
        harvox::platform::signalWakeEvent(inputEvent);
    }
    // Signals nothing, as no device waits for a plug-in; the next findPad() notices it.
    void plug()
    {
        std::lock_guard<std::mutex> guard(lock);
        plugged = true;
    }
    std::vector<Write> written()
    {
        std::lock_guard<std::mutex> guard(lock);
        return writes;
    }
    int searchCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return searches;
    }
};

class FakePadDevice : public HidPadDevice {
public:
    FakePadDevice(std::shared_ptr<FakePad> pad, int generation) : mPad(std::move(pad)), mGeneration(generation) {}

    // Looks at the generation first, then at the queue, and at the stop event only after a wait.
    // Reports already queued are therefore delivered before a stop is noticed, and an unplugged
    // pad fails even with reports left.
    Read readReport(int stopEvent, uint8_t* buffer, size_t size, size_t* length, long* error) override
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(mPad->lock);
                if (mPad->generation != mGeneration) {
                    *error = kErrorDeviceNotConnected;
                    return Read::failed;
                }
                if (!mPad->input.empty()) {
                    const Bytes report = mPad->input.front();
                    mPad->input.pop_front();
                    *length = std::min(size, report.size());
                    std::memcpy(buffer, report.data(), *length);
                    return Read::report;
                }
                // Cleared under the lock while the queue is known to be empty. A push() after this
                // point signals again and ends the wait below; clearing after the unlock could
                // wipe out that signal and leave the report lying until the timeout.
                harvox::platform::clearWakeEvent(mPad->inputEvent);
            }
            harvox::platform::WaitItem items[2] = {{stopEvent, harvox::platform::kWaitReadable, 0},
                                                   {mPad->inputEvent, harvox::platform::kWaitReadable, 0}};
            // A timeout or a leftover signal does no harm: the loop just checks generation and
            // queue again.
            harvox::platform::waitForAny(items, 2, 200);
            if (items[0].found != 0) {
                return Read::stopped;
            }
        }
    }
    // The first byte of the buffer names the report on entry, then the whole buffer is overwritten
    // from the scripted answer, cut to size: a 10-byte answer into 64 bytes gives length 10. An id
    // without an answer fails with the same error as a pad that is gone.
    bool getFeature(uint8_t* report, size_t size, size_t* length, long* error) override
    {
        std::lock_guard<std::mutex> guard(mPad->lock);
        const auto found = mPad->features.find(report[0]);
        if (found == mPad->features.end() || mPad->generation != mGeneration) {
            *error = 31;
            return false;
        }
        *length = std::min(size, found->second.size());
        std::memcpy(report, found->second.data(), *length);
        return true;
    }
    bool setFeature(const uint8_t* report, size_t length, long* error) override
    {
        std::lock_guard<std::mutex> guard(mPad->lock);
        // A refused set returns before the record, so written() shows successful writes only.
        if (mPad->failSets || mPad->generation != mGeneration) {
            *error = 31;
            return false;
        }
        mPad->writes.push_back({false, Bytes(report, report + length)});
        return true;
    }
    bool hasBulk() const override { return mPad->bulk; }
    bool writeBulk(const uint8_t* data, size_t length, long* error) override
    {
        std::lock_guard<std::mutex> guard(mPad->lock);
        if (mPad->failBulk) {
            *error = 31;
            return false;
        }
        mPad->writes.push_back({true, Bytes(data, data + length)});
        return true;
    }
    void resetBulk() override
    {
        std::lock_guard<std::mutex> guard(mPad->lock);
        ++mPad->bulkResets;
    }
    std::string instanceId() const override { return "USB\\VID_056A&PID_00A5\\FAKE"; }

private:
    std::shared_ptr<FakePad> mPad;
    int mGeneration;
};

class FakePadBackend : public HidPadBackend {
public:
    explicit FakePadBackend(std::shared_ptr<FakePad> pad) : mPad(std::move(pad)) {}
    std::unique_ptr<HidPadDevice> findPad(const std::atomic<bool>&) override
    {
        std::lock_guard<std::mutex> guard(mPad->lock);
        ++mPad->searches;
        if (!mPad->plugged) {
            return nullptr;
        }
        return std::make_unique<FakePadDevice>(mPad, mPad->generation);
    }

private:
    std::shared_ptr<FakePad> mPad;
};

}  // namespace zerr::testing
