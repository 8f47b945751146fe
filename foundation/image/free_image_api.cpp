#include "foundation/image/free_image_api.h"

#include <atomic>
#include <map>
#include <thread>

#include "foundation/base/dynamic_library.h"

namespace de::quorvel::nubex::freeimage {

namespace {

const char* const kModuleName = "KVFreeImage_1.dll";

Mutex& imageMutex()
{
    static Mutex mutex;
    return mutex;
}

// All below is guarded by imageMutex().
Api gApi;
std::atomic<bool> gBound{false};
std::string gBindingError;  // set for good once an entry point was missing

std::map<std::thread::id, std::string*>& messageTargets()
{
    static std::map<std::thread::id, std::string*> targets;
    return targets;
}

void outputMessage(FREE_IMAGE_FORMAT, const char* message)
{
    routeMessage(message);
}

bool resolveAll(DynamicLibrary& library, std::string& errorText)
{
    std::string firstMissing;
#define NUBEX_FREEIMAGE_RESOLVE(name)                                                  \
    gApi.name = reinterpret_cast<decltype(gApi.name)>(library.getSymbol(#name));       \
    if (gApi.name == nullptr && firstMissing.empty()) {                                \
        firstMissing = "Function " #name " not found";                                 \
    }
    NUBEX_FREEIMAGE_ENTRY_POINTS(NUBEX_FREEIMAGE_RESOLVE)
#undef NUBEX_FREEIMAGE_RESOLVE
    errorText = firstMissing;
    return firstMissing.empty();
}

// Binds the library once per process. A library that does not load is tried
// again on every call; one that lacks an entry point keeps failing with the
// error of that first binding.
bool bindFreeImage(std::string& errorText)
{
    errorText.clear();
    if (gBound) {
        return true;
    }
    MutexLock lock(imageMutex());
    if (gBound) {
        return true;
    }
    if (!gBindingError.empty()) {
        errorText = gBindingError;
        return false;
    }
    // Never destroyed: the library stays mapped until the process ends, so
    // that images released by static destructors still find its code.
    static DynamicLibrary& library = *new DynamicLibrary;
    if (!library.load(kModuleName)) {
        errorText = std::string("Cannot load ") + kModuleName + ", " + library.getErrorText();
        return false;
    }
    if (!resolveAll(library, errorText)) {
        gBindingError = errorText;
        return false;
    }
    gApi.FreeImage_Initialise(TRUE);
    gApi.FreeImage_SetOutputMessage(outputMessage);
    gBound = true;
    return true;
}

}  // namespace

const Api& api()
{
    return gApi;
}

LockedOperation::LockedOperation(std::string& errorText) : mLock(imageMutex()), mOuterTarget(nullptr), mBound(false)
{
    auto& targets = messageTargets();
    std::string*& target = targets[std::this_thread::get_id()];
    mOuterTarget = target;
    target = &errorText;
    mBound = bindFreeImage(errorText);
}

LockedOperation::~LockedOperation()
{
    auto& targets = messageTargets();
    if (mOuterTarget != nullptr) {
        targets[std::this_thread::get_id()] = mOuterTarget;
    } else {
        targets.erase(std::this_thread::get_id());
    }
}

void routeMessage(const char* message)
{
    if (message == nullptr) {
        return;
    }
    MutexLock lock(imageMutex());
    auto& targets = messageTargets();
    auto it = targets.find(std::this_thread::get_id());
    if (it != targets.end() && it->second != nullptr) {
        *it->second = message;
    }
}

}  // namespace de::quorvel::nubex::freeimage
