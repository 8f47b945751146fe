/*
 * Keeps one process-wide driver object behind a lock and resolves null session handles to it.
 * Creation happens with the lock held; release first detaches the pointer, so a later call makes a
 * fresh object.
 */
#include "paddriver/api/default_instance.h"

#include <mutex>
#include <exception>

#include "paddriver/api/wtv_wintab.h"
#include "utility/lprintf.h"

namespace {

std::mutex gLock;
WTVWintab* gDefault = nullptr;

}  // namespace

WTVWintab* defaultInstance()
{
    std::lock_guard<std::mutex> lock(gLock);
    if (gDefault == nullptr) {
        try {
            gDefault = new WTVWintab(nullptr);
        } catch (const std::exception& e) {
            // The pointer stays null, so the next call tries again.
            lprintf(2, "%s.%s(): cannot create the default instance: %s\n", "Tolvane", "defaultInstance", e.what());
        }
    }
    return gDefault;
}

WTVWintab* instanceOf(void* session)
{
    return session != nullptr ? static_cast<WTVWintab*>(session) : defaultInstance();
}

void releaseDefaultInstance()
{
    WTVWintab* instance = nullptr;
    {
        std::lock_guard<std::mutex> lock(gLock);
        instance = gDefault;
        gDefault = nullptr;
    }
    // The lock is already free here: the destructor calls forgetDefaultInstance, which takes the
    // same non-recursive mutex and would deadlock otherwise.
    if (instance != nullptr) {
        instance->CWTURelease();
        delete instance;
    }
}

void forgetDefaultInstance(const WTVWintab* instance)
{
    std::lock_guard<std::mutex> lock(gLock);
    if (gDefault == instance) {
        gDefault = nullptr;
    }
}

void markSerialUnknownIfSamePad(const WTVWintab& instance)
{
    std::lock_guard<std::mutex> lock(gLock);
    if (gDefault != nullptr && gDefault->describesSamePad(instance)) {
        gDefault->forgetSerialNumber();
    }
}
