// A simulated Wintab-style driver module, test equipment of the pad access
// layer. One source, built in several flavours (compile definitions) that
// differ in what they export and how they fail; see README.md.
//
// Every call is appended to the file named by HARVOX_SIMPAD_LOG, one line
// "<flavour> <function>[ <argument>]".
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/wintab_abi.h"

namespace {

#define SIMPAD_EXPORT extern "C" __attribute__((visibility("default")))

const char kDeviceName[] = "SIMPAD STU";
const char kInterfaceId[] = "Simpad";

std::mutex logLock;

void logCall(const char* function, const std::string& argument = std::string())
{
    const char* path = std::getenv("HARVOX_SIMPAD_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::lock_guard<std::mutex> lock(logLock);
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s %s%s%s\n", SIMPAD_FLAVOUR, function, argument.empty() ? "" : " ", argument.c_str());
        std::fclose(file);
    }
}

// Decimal text without std::to_string, whose digit table is a unique
// symbol that would keep the module from ever being unloaded.
std::string decimal(long long value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%lld", value);
    return text;
}

int32_t copyAnswer(void* output, const void* data, size_t size)
{
    if (output != nullptr) {
        std::memcpy(output, data, size);
    }
    return static_cast<int32_t>(size);
}

int32_t info(uint32_t category, uint32_t index, void* output)
{
    logCall("WTInfoA", decimal(category) + "," + decimal(index));
    if (category == HX_WTI_INTERFACE && index == HX_IFC_WINTABID) {
        return copyAnswer(output, kInterfaceId, sizeof kInterfaceId);
    }
    if (category == HX_WTI_DEVICES && index == HX_DVC_NAME) {
        return copyAnswer(output, kDeviceName, sizeof kDeviceName);
    }
    return 0;
}

}  // namespace

// ----- the plain Wintab functions -----
SIMPAD_EXPORT int32_t WTInfoA(uint32_t category, uint32_t index, void* output)
{
    return info(category, index, output);
}
SIMPAD_EXPORT HX_HCTX WTOpenA(HX_HWND, HX_LOGCONTEXTA*, int32_t)
{
    logCall("WTOpenA");
    return nullptr;
}
SIMPAD_EXPORT int32_t WTClose(HX_HCTX)
{
    logCall("WTClose");
    return 1;
}
SIMPAD_EXPORT int32_t WTQueueSizeSet(HX_HCTX, int32_t)
{
    return 1;
}
SIMPAD_EXPORT int32_t WTGetA(HX_HCTX, HX_LOGCONTEXTA*)
{
    return 0;
}
SIMPAD_EXPORT int32_t WTOverlap(HX_HCTX, int32_t)
{
    return 0;
}
SIMPAD_EXPORT int32_t WTPacketsGet(HX_HCTX, int32_t, void*)
{
    return 0;
}

#ifdef SIMPAD_CONNECT
SIMPAD_EXPORT int32_t WTUConnect(HX_HCTX* context)
{
    logCall("WTUConnect");
    *context = nullptr;
    return 1;
}
#endif
#ifdef SIMPAD_DISCONNECT
SIMPAD_EXPORT int32_t WTUDisconnect(HX_HCTX)
{
    logCall("WTUDisconnect");
    return 1;
}
#endif
#ifdef SIMPAD_RELEASE
SIMPAD_EXPORT int32_t WTUReleaseA(void)
{
    logCall("WTUReleaseA");
    return 1;
}
#endif

// ----- the session twins -----
#ifdef SIMPAD_SESSIONS
namespace {
std::atomic<uintptr_t> sessionCount{0};
}
SIMPAD_EXPORT HX_SESSION MWTUStartSession(const char* configuration)
{
    logCall("MWTUStartSession", configuration != nullptr ? configuration : "(null)");
#ifdef SIMPAD_THROW
    throw std::runtime_error("simulated failure");
#endif
#ifdef SIMPAD_NULL_SESSION
    return nullptr;
#else
    return reinterpret_cast<HX_SESSION>(0x1000 + ++sessionCount);
#endif
}
SIMPAD_EXPORT int32_t MWTUReleaseA(HX_SESSION s)
{
    logCall("MWTUReleaseA", s == nullptr ? "null" : "session");
    return 1;
}
SIMPAD_EXPORT int32_t MWTInfoA(HX_SESSION, uint32_t category, uint32_t index, void* output)
{
    return info(category, index, output);
}
SIMPAD_EXPORT HX_HCTX MWTOpenA(HX_SESSION, HX_HWND window, HX_LOGCONTEXTA* context, int32_t enable)
{
    return WTOpenA(window, context, enable);
}
SIMPAD_EXPORT int32_t MWTClose(HX_SESSION, HX_HCTX context)
{
    return WTClose(context);
}
SIMPAD_EXPORT int32_t MWTQueueSizeSet(HX_SESSION, HX_HCTX context, int32_t size)
{
    return WTQueueSizeSet(context, size);
}
SIMPAD_EXPORT int32_t MWTGetA(HX_SESSION, HX_HCTX context, HX_LOGCONTEXTA* record)
{
    return WTGetA(context, record);
}
SIMPAD_EXPORT int32_t MWTOverlap(HX_SESSION, HX_HCTX context, int32_t flag)
{
    return WTOverlap(context, flag);
}
SIMPAD_EXPORT int32_t MWTPacketsGet(HX_SESSION, HX_HCTX context, int32_t maximum, void* packets)
{
    return WTPacketsGet(context, maximum, packets);
}
SIMPAD_EXPORT int32_t MWTUSetFlags(HX_SESSION, uint32_t flags)
{
    logCall("MWTUSetFlags", decimal(flags));
    return 1;
}
SIMPAD_EXPORT int32_t MWTUSetInkVisible(HX_SESSION, int32_t)
{
    return 1;
}
SIMPAD_EXPORT int32_t MWTUGetLcdSize(HX_SESSION, int32_t* width, int32_t* height)
{
    *width = 800;
    *height = 480;
    return 1;
}
SIMPAD_EXPORT int32_t MWTUSetBackgroundImage(HX_SESSION, int32_t, const void*, int32_t, int32_t, int32_t, int32_t,
                                             int32_t)
{
    return 1;
}
SIMPAD_EXPORT int32_t MWTUGetDeviceSpecifier(HX_SESSION, char* buffer, int32_t length)
{
    return static_cast<int32_t>(std::snprintf(buffer, static_cast<size_t>(length), "%d", 7));
}
SIMPAD_EXPORT int32_t MWTUConnect(HX_SESSION, HX_HCTX* context)
{
    logCall("MWTUConnect");
    *context = nullptr;
    return 1;
}
SIMPAD_EXPORT int32_t MWTUDisconnect(HX_SESSION, HX_HCTX)
{
    logCall("MWTUDisconnect");
    return 1;
}
#endif

// ----- the device list -----
#ifdef SIMPAD_DEVICE_LIST
namespace {
HX_WINTAB_DEVICE_ENTRY deviceList[] = {{"Simpad STU-530 on COM3", "[WTAVRINE]\nPadPorts = 3\n"},
                                       {"Simpad STU-430 on USB", "[WTAVRINE]\nUSBPad = 1\n"},
                                       {nullptr, nullptr}};
}
SIMPAD_EXPORT int32_t WTUDeviceList(HX_WINTAB_DEVICE_ENTRY** list)
{
    logCall("WTUDeviceList");
#ifdef SIMPAD_THROW
    throw std::runtime_error("simulated failure");
#endif
    *list = deviceList;
    return 2;
}
SIMPAD_EXPORT int32_t WTUFreeList(HX_WINTAB_DEVICE_ENTRY*)
{
    logCall("WTUFreeList");
    return 1;
}
#endif
