/*
 * Resolves a fixed list of named functions from a module into an array owned by the derived
 * loader, whose typed accessors read it by index. One lock guards the attempt and its result, so
 * threads that call load() together wait for the first and share its outcome. The accessors take
 * no lock, hence load() must have returned true first.
 */
#include "paddriver/transport/channel/channel_api_loader.h"

namespace {

// The order is the index each accessor passes to entry(), so a name added or moved here changes
// those numbers and the count given to the constructor.
const char* const kWfNames[] = {"WFQuerySessionInformationA", "WFVirtualChannelOpen",  "WFVirtualChannelQuery",
                                "WFVirtualChannelRead",       "WFVirtualChannelReadEx", "WFVirtualChannelWrite",
                                "WFVirtualChannelClose",      "WFFreeMemory"};
const char* const kWtsNames[] = {"WTSQuerySessionInformationA", "WTSVirtualChannelOpen", "WTSVirtualChannelQuery",
                                 "WTSVirtualChannelClose", "WTSFreeMemory"};

}  // namespace

// Only stores the pointers: the derived class's array is not yet initialised when this base
// constructor runs.
ChannelApiLoader::ChannelApiLoader(const char* module, const char* const* names, void** entries, size_t count)
    : mModuleName(module), mNames(names), mEntries(entries), mCount(count)
{
}

bool ChannelApiLoader::isLoaded()
{
    std::lock_guard<std::mutex> lock(mLock);
    return mLoaded;
}

bool ChannelApiLoader::attempted()
{
    std::lock_guard<std::mutex> lock(mLock);
    return mAttempted;
}

bool ChannelApiLoader::loadEntries()
{
    std::lock_guard<std::mutex> lock(mLock);
    if (mAttempted) {
        return mLoaded;
    }
    mAttempted = true;
    mModule = platform::loadModule(mModuleName);
    if (mModule == nullptr) {
        return false;
    }
    for (size_t i = 0; i < mCount; ++i) {
        mEntries[i] = platform::findModuleSymbol(mModule, mNames[i]);
        // Entries found before the missing one stay filled, but mLoaded stays false and later
        // calls return that.
        if (mEntries[i] == nullptr) {
            return false;
        }
    }
    mLoaded = true;
    return true;
}

WfApiLoader::WfApiLoader() : ChannelApiLoader("wfapi64.dll", kWfNames, mEntries, 8) {}

WfApiLoader& WfApiLoader::instance()
{
    static WfApiLoader loader;
    return loader;
}

WtsApiLoader::WtsApiLoader() : ChannelApiLoader("Wtsapi32.dll", kWtsNames, mEntries, 5) {}

WtsApiLoader& WtsApiLoader::instance()
{
    static WtsApiLoader loader;
    return loader;
}
