#pragma once
// The two remote-session server interfaces the virtual channel can use,
// loaded at run time once per process: "wfapi64.dll" (WF) and
// "Wtsapi32.dll" (WTS). A loader resolves its entry points in order and
// counts as loaded only when all were found; it never tries again.
#include <cstddef>
#include <mutex>

#include "paddriver/transport/channel/wfapi.h"
#include "platform/modules/dynamic_module.h"
#include "platform/wtsapi32/wtsapi32.h"

class ChannelApiLoader {
public:
    ChannelApiLoader(const ChannelApiLoader&) = delete;
    ChannelApiLoader& operator=(const ChannelApiLoader&) = delete;

    bool isLoaded();
    // Whether a load was tried (and its result is final).
    bool attempted();

protected:
    ChannelApiLoader(const char* module, const char* const* names, void** entries, size_t count);
    ~ChannelApiLoader() = default;
    bool loadEntries();

private:
    const char* mModuleName;
    const char* const* mNames;
    void** mEntries;
    size_t mCount;
    std::mutex mLock;
    bool mAttempted = false;
    bool mLoaded = false;
    platform::ModuleHandle mModule = nullptr;
};

// The entry points are read after load() returned true.
class WfApiLoader : public ChannelApiLoader {
public:
    static WfApiLoader& instance();
    bool load() { return loadEntries(); }

    HxWFQuerySessionInformationA querySessionInformation() const { return entry<HxWFQuerySessionInformationA>(0); }
    HxWFVirtualChannelOpen open() const { return entry<HxWFVirtualChannelOpen>(1); }
    HxWFVirtualChannelQuery query() const { return entry<HxWFVirtualChannelQuery>(2); }
    HxWFVirtualChannelRead read() const { return entry<HxWFVirtualChannelRead>(3); }
    HxWFVirtualChannelReadEx readEx() const { return entry<HxWFVirtualChannelReadEx>(4); }
    HxWFVirtualChannelWrite write() const { return entry<HxWFVirtualChannelWrite>(5); }
    HxWFVirtualChannelClose close() const { return entry<HxWFVirtualChannelClose>(6); }
    HxWFFreeMemory freeMemory() const { return entry<HxWFFreeMemory>(7); }

private:
    WfApiLoader();
    template <typename F>
    F entry(size_t index) const
    {
        return reinterpret_cast<F>(mEntries[index]);
    }
    void* mEntries[8] = {};
};

class WtsApiLoader : public ChannelApiLoader {
public:
    static WtsApiLoader& instance();
    bool load() { return loadEntries(); }

    HxWTSQuerySessionInformationA querySessionInformation() const
    {
        return entry<HxWTSQuerySessionInformationA>(0);
    }
    HxWTSVirtualChannelOpen open() const { return entry<HxWTSVirtualChannelOpen>(1); }
    HxWTSVirtualChannelQuery query() const { return entry<HxWTSVirtualChannelQuery>(2); }
    HxWTSVirtualChannelClose close() const { return entry<HxWTSVirtualChannelClose>(3); }
    HxWTSFreeMemory freeMemory() const { return entry<HxWTSFreeMemory>(4); }

private:
    WtsApiLoader();
    template <typename F>
    F entry(size_t index) const
    {
        return reinterpret_cast<F>(mEntries[index]);
    }
    void* mEntries[5] = {};
};
