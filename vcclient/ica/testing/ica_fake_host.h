#pragma once
// An ICA client as far as the virtual driver sees it: the procedure table
// filled by Load, the client's query and set calls (classes 33, 10, 82, 88,
// each able to fail with a code the test picks), the queued write and the
// high-performance send (answering from a script, recording what they
// accepted), and the INI section "ZERR". Thread-safe: the pad thread sends
// while the test polls.
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/wait_until.h"
#include "vcclient/ica/ica_vd.h"

namespace zerr::testing {

class FakeIcaHost {
public:
    using Bytes = std::vector<uint8_t>;

    explicit FakeIcaHost(PLOAD load)
    {
        mLoadResult = load(&mTable);
        mOpen.pWdLink = this;
        mOpen.pfnWdQueryInformation = &FakeIcaHost::query;
        mOpen.pfnWdSetInformation = &FakeIcaHost::set;
        mOpen.pfnIniGetInt = &FakeIcaHost::iniGetInt;
        mOpen.pIniContext = this;
    }
    ~FakeIcaHost() { close(); }
    FakeIcaHost(const FakeIcaHost&) = delete;
    FakeIcaHost& operator=(const FakeIcaHost&) = delete;

    // The script, set before open().
    std::map<std::string, int32_t> ini;       // keys of section "ZERR"
    std::map<uint32_t, int32_t> failures;     // information class -> its result
    uint16_t channel = 5;
    uint16_t maximumWriteSize = 1001;
    uint16_t sendVersion = 1;                 // class 82's version (0: no high-performance send)

    int32_t loadResult() const { return mLoadResult; }
    const VDPROCEDURES& table() const { return mTable; }
    VD& vd() { return mVd; }

    int32_t call(int procedure, void* parameter, uint16_t* size = nullptr)
    {
        uint16_t ignored = 0;
        return mTable.procedures[procedure](&mVd, parameter, size != nullptr ? size : &ignored);
    }
    // DriverOpen; on success the client keeps the channel mask in its VD, as
    // the ICA client does.
    int32_t open(uint16_t* size = nullptr)
    {
        const int32_t rc = call(VDxOPEN, &mOpen, size);
        if (rc == CLIENT_STATUS_SUCCESS) {
            mVd.channelMask = mOpen.channelMask;
        }
        return rc;
    }
    int32_t close() { return call(VDxCLOSE, nullptr); }
    int32_t poll() { return call(VDxPOLL, nullptr); }

    // Channel data from the server through the write hook the driver set.
    int32_t deliver(const Bytes& packet)
    {
        Bytes copy = packet;
        return mHook.pProc(mHook.pVdData, mHook.type, copy.data(), static_cast<uint16_t>(copy.size()));
    }
    bool hookSet() const { return mHook.pProc != nullptr; }
    const WDSET_HPC_PROPERTIES* hpcProperties() const { return mHpcSet ? &mHpc : nullptr; }

    // Answers of the high-performance send and the queued write, in order;
    // once used up, 0.
    void scriptSends(std::deque<int32_t> results)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mSendResults = std::move(results);
    }
    void scriptQueuedWrites(std::deque<int32_t> results)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mQueueResults = std::move(results);
    }

    struct Sent {
        bool queued;     // through the queued write (else the high-performance send)
        uint16_t sections;
        Bytes data;
    };
    // What the client accepted, in order.
    std::vector<Sent> sent()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mSent;
    }
    size_t sendAttempts()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mSendAttempts;
    }
    void clearSent()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mSent.clear();
        mSendAttempts = 0;
    }
    // Called with every packet the client accepts (outside the host's lock).
    std::function<void(const Bytes&)> onSent;

    // Polls (as the client does) until the test is met or the bound passed.
    bool pollUntil(const std::function<bool()>& test)
    {
        return harvox::testing::waitUntil(
            [&] {
                if (test()) {
                    return true;
                }
                poll();
                return test();
            },
            harvox::testing::kWaitBound, std::chrono::milliseconds(1));
    }

private:
    static FakeIcaHost* self(void* link) { return static_cast<FakeIcaHost*>(link); }

    static int32_t query(void* link, WDINFORMATION* query)
    {
        FakeIcaHost* host = self(link);
        const auto failure = host->failures.find(query->informationClass);
        if (failure != host->failures.end()) {
            return failure->second;
        }
        switch (query->informationClass) {
        case WD_CLASS_OPEN_VIRTUAL_CHANNEL: {
            auto* open = static_cast<OPENVIRTUALCHANNEL*>(query->pInformation);
            if (std::strcmp(open->pVCName, "KVRvc1") != 0) {
                return 1;
            }
            open->channel = host->channel;
            return CLIENT_STATUS_SUCCESS;
        }
        case WD_CLASS_VIRTUAL_WRITE_HOOK_EX: {
            auto* hook = static_cast<VDWRITEHOOKEX*>(query->pInformation);
            hook->version = host->sendVersion;
            hook->pWdData = host;
            hook->pSendData = &FakeIcaHost::sendData;
            return CLIENT_STATUS_SUCCESS;
        }
        default:
            return 1;
        }
    }

    static int32_t set(void* link, WDINFORMATION* set)
    {
        FakeIcaHost* host = self(link);
        const auto failure = host->failures.find(set->informationClass);
        if (failure != host->failures.end()) {
            return failure->second;
        }
        switch (set->informationClass) {
        case WD_CLASS_VIRTUAL_WRITE_HOOK: {
            auto* hook = static_cast<VDWRITEHOOK*>(set->pInformation);
            host->mHook = *hook;
            hook->pWdData = host;
            hook->pQueueVirtualWrite = &FakeIcaHost::queueVirtualWrite;
            hook->maximumWriteSize = host->maximumWriteSize;
            return CLIENT_STATUS_SUCCESS;
        }
        case WD_CLASS_HPC_PROPERTIES:
            host->mHpc = *static_cast<WDSET_HPC_PROPERTIES*>(set->pInformation);
            host->mHpcSet = true;
            return CLIENT_STATUS_SUCCESS;
        default:
            return 1;
        }
    }

    static int32_t iniGetInt(void* context, const char* section, const char* key, int32_t defaultValue)
    {
        FakeIcaHost* host = self(context);
        const auto found = host->ini.find(key);
        return std::strcmp(section, "ZERR") == 0 && found != host->ini.end() ? found->second : defaultValue;
    }

    int32_t accept(std::deque<int32_t>& script, bool queued, uint16_t sections, Bytes data)
    {
        int32_t result = 0;
        {
            std::lock_guard<std::mutex> guard(mLock);
            ++mSendAttempts;
            if (!script.empty()) {
                result = script.front();
                script.pop_front();
            }
            if (result == 0) {
                mSent.push_back({queued, sections, data});
            }
        }
        if (result == 0 && onSent) {
            onSent(data);
        }
        return result;
    }

    static int32_t sendData(void* wdData, uint16_t channel, const uint8_t* data, uint16_t length, void*,
                            uint32_t flags)
    {
        FakeIcaHost* host = self(wdData);
        if (channel != host->channel || flags != 1) {
            return 1;
        }
        return host->accept(host->mSendResults, false, 1, Bytes(data, data + length));
    }

    static int32_t queueVirtualWrite(void* wdData, uint16_t channel, MEMORY_SECTION* sections, uint16_t count,
                                     uint16_t flags)
    {
        FakeIcaHost* host = self(wdData);
        if (channel != host->channel || flags != 0) {
            return 1;
        }
        Bytes data;
        for (uint16_t i = 0; i < count; ++i) {
            data.insert(data.end(), sections[i].pSection, sections[i].pSection + sections[i].length);
        }
        return host->accept(host->mQueueResults, true, count, std::move(data));
    }

    VDPROCEDURES mTable{};
    int32_t mLoadResult;
    VD mVd{};
    VDOPEN mOpen{};
    VDWRITEHOOK mHook{};
    WDSET_HPC_PROPERTIES mHpc{};
    bool mHpcSet = false;

    std::mutex mLock;
    std::deque<int32_t> mSendResults;
    std::deque<int32_t> mQueueResults;
    std::vector<Sent> mSent;
    size_t mSendAttempts = 0;
};

}  // namespace zerr::testing
