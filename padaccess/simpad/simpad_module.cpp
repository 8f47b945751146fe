// A simulated Wintab-style driver module, test equipment of the pad access
// layer. One source, built in several flavours (compile definitions) that
// differ in what they export and how they fail; see README.md.
//
// Every call is appended to the file named by HARVOX_SIMPAD_LOG, one line
// "<flavour> <function>[ <argument>]".
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "padaccess/simpad/simpad_script.h"
#include "paddriver/abi/wintab_abi.h"

namespace {

// C linkage keeps the names unmangled, so a loader can look the functions up by plain name; the
// attribute keeps them exported even when the module is built with hidden symbols.
#define SIMPAD_EXPORT extern "C" __attribute__((visibility("default")))

// The size comes back even for a null output, so a caller can ask for the length first and then
// fetch into a fitting buffer. The buffer's size is not known here: the caller must provide room
// for size bytes.
int32_t copyAnswer(void* output, const void* data, size_t size)
{
    if (output != nullptr) {
        std::memcpy(output, data, size);
    }
    return static_cast<int32_t>(size);
}

// The private indexes whose buffer argument is the value to set.
bool carriesValue(uint32_t category, uint32_t index)
{
    // For another category the switch sees 0 in place of the index, so an index that shares its
    // number with one of these settings is not taken for one.
    switch (category == HX_WTI_DEVICES ? index : 0) {
    case HX_DVC_PENCOLOR:
    case HX_DVC_BACKCOLOR:
    case HX_DVC_PENTHICKNESS:
    case HX_DVC_IDLETIMEOUT:
    case HX_DVC_CLICKMODE:
    case HX_DVC_OPTION5:
        return true;
    default:
        return false;
    }
}

// Answers in a fixed order: a matching "info" line of the script, then the built-in values, then 0
// for what is unknown. The script is read again at each call, so an edited file takes effect at
// once.
int32_t info(uint32_t category, uint32_t index, void* output)
{
    const simpad::Script s = simpad::ownScript();
    const bool value = carriesValue(category, index);
    // For a setting, the pointer itself is the number, so it is logged after the indexes: a caller
    // passing 3 in place of an address leaves "<category>,<index> 3".
    simpad::logCall("WTInfoA", simpad::decimal(category) + "," + simpad::decimal(index) +
                           (value ? " " + simpad::decimal(static_cast<long long>(reinterpret_cast<intptr_t>(output)))
                                  : std::string()));
    if (const simpad::Answer* a = s.answer(category, index)) {
        // A "none" line thus also hides a built-in answer, for instance the device name.
        if (!a->answered) {
            return 0;
        }
        // Here output holds a number and must not be written to. At most four bytes form the
        // result and missing ones stay zero: "text A" is stored as 0x41 and 0, which reads as 65
        // on a little-endian machine.
        if (value) {
            int32_t result = 0;
            std::memcpy(&result, a->bytes.data(), std::min(a->bytes.size(), sizeof result));
            return result;
        }
        return copyAnswer(output, a->bytes.data(), a->bytes.size());
    }
    if (value) {
        return 0;
    }
    if (category == HX_WTI_INTERFACE && index == HX_IFC_WINTABID) {
        return copyAnswer(output, s.interfaceId.c_str(), s.interfaceId.size() + 1);
    }
    if (category == HX_WTI_INTERFACE && (index == HX_IFC_SPECVERSION || index == HX_IFC_IMPLVERSION)) {
        const uint16_t version = index == HX_IFC_SPECVERSION ? 0x0100 : 0x0302;
        return copyAnswer(output, &version, sizeof version);
    }
    // Fields not set here stay zero. With the default script the extents are 9999 and 5999, one
    // less than the axMax reported for the X and Y axes below.
    if (category == HX_WTI_DEFCONTEXT && index == 0) {
        HX_LOGCONTEXTA context{};
        context.lcMsgBase = HX_WT_DEFBASE;
        context.lcBtnDnMask = 0xFFFFFFFFu;
        context.lcInExtX = s.maxX;
        context.lcInExtY = s.maxY;
        return copyAnswer(output, &context, sizeof context);
    }
    if (category != HX_WTI_DEVICES) {
        return 0;
    }
    HX_AXIS axis{};
    switch (index) {
    case HX_DVC_NAME:
        return copyAnswer(output, s.deviceName.c_str(), s.deviceName.size() + 1);
    case HX_DVC_PKTRATE:
        return copyAnswer(output, &s.rate, sizeof s.rate);
    case HX_DVC_X:
    case HX_DVC_Y:
        axis.axMax = index == HX_DVC_X ? s.maxX + 1 : s.maxY + 1;
        axis.axUnits = 2;
        // Wintab gives the resolution as a 16.16 fixed-point number: 65536000 / 65536 = 1000 per
        // unit.
        axis.axResolution = 65536000;
        return copyAnswer(output, &axis, sizeof axis);
    case HX_DVC_NPRESSURE:
        axis.axMax = s.maxPressure;
        return copyAnswer(output, &axis, sizeof axis);
    case HX_DVC_CONFIGURATION:
        return copyAnswer(output, s.configuration.c_str(), s.configuration.size() + 1);
    // This index works the other way round: output points to four int32 values handed in by the
    // caller, which are logged and not filled. The result 16 is their size, given for a null
    // output too.
    case HX_DVC_CLIPRECT:
        if (output != nullptr) {
            const auto* area = static_cast<const int32_t*>(output);
            simpad::logCall("ClipRect", simpad::decimal(area[0]) + "," + simpad::decimal(area[1]) + "," +
                                    simpad::decimal(area[2]) + "," + simpad::decimal(area[3]));
        }
        return 16;
    default:
        return 0;
    }
}

}  // namespace

// ----- the plain Wintab functions -----
SIMPAD_EXPORT int32_t WTInfoA(uint32_t category, uint32_t index, void* output)
{
    return info(category, index, output);
}
// The attempt is logged before the checks, so a refused open shows in the log as well. The record
// is tested for null and otherwise ignored: packets are announced with the default message of
// Playback::open, whatever message base the caller chose.
SIMPAD_EXPORT HX_HCTX WTOpenA(HX_HWND window, HX_LOGCONTEXTA* context, int32_t)
{
    simpad::logCall("WTOpenA");
    if (simpad::ownScript().fails("open") || context == nullptr) {
        return nullptr;
    }
    return simpad::Playback::open(simpad::ownScript(), window);
}
// Playback::close waits for the playback thread, so after a result of 1 nothing more is posted for
// this context. An unknown or already closed handle gives 0.
SIMPAD_EXPORT int32_t WTClose(HX_HCTX context)
{
    simpad::logCall("WTClose");
    return simpad::Playback::close(context) ? 1 : 0;
}
// The playback queue grows as needed, so there is no size to set and the call just reports
// success.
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
SIMPAD_EXPORT int32_t WTPacketsGet(HX_HCTX context, int32_t maximum, void* packets)
{
    return simpad::Playback::take(context, maximum, static_cast<HX_WINTAB_PACKET*>(packets));
}

#ifdef SIMPAD_CONNECT
// The handle is cleared on success and on failure alike, so a caller gets its context from
// WTOpenA. The pointer must not be null.
SIMPAD_EXPORT int32_t WTUConnect(HX_HCTX* context)
{
    simpad::logCall("WTUConnect");
    *context = nullptr;
    return simpad::ownScript().fails("connect") ? 0 : 1;
}
#endif
#ifdef SIMPAD_DISCONNECT
SIMPAD_EXPORT int32_t WTUDisconnect(HX_HCTX)
{
    simpad::logCall("WTUDisconnect");
    return 1;
}
#endif
#ifdef SIMPAD_RELEASE
SIMPAD_EXPORT int32_t WTUReleaseA(void)
{
    simpad::logCall("WTUReleaseA");
    // Joins the playback threads, which matters before the module is unloaded because they run its
    // code.
    simpad::Playback::closeAll();
    return 1;
}
#endif

#ifdef SIMPAD_LCD
SIMPAD_EXPORT int32_t WTUGetLcdSize(int32_t* width, int32_t* height)
{
    const simpad::Script s = simpad::ownScript();
    // On failure width and height keep the caller's values.
    if (s.fails("lcd")) {
        return 0;
    }
    *width = s.lcdWidth;
    *height = s.lcdHeight;
    return 1;
}
#endif
#ifdef SIMPAD_IMAGE
SIMPAD_EXPORT int32_t WTUSetBackgroundImage(int32_t destination, const void*, int32_t length, int32_t, int32_t, int32_t,
                                            int32_t)
{
    simpad::logCall("WTUSetBackgroundImage", simpad::decimal(destination) + "," + simpad::decimal(length));
    return 1;
}
#endif
#ifdef SIMPAD_DISPLAY_CALLS
SIMPAD_EXPORT int32_t WTUSetBackground(int32_t destination, void*, int32_t, int32_t, int32_t, int32_t)
{
    simpad::logCall("WTUSetBackground", simpad::decimal(destination));
    return 1;
}
SIMPAD_EXPORT int32_t WTUSetFlags(uint32_t flags)
{
    simpad::logCall("WTUSetFlags", simpad::decimal(flags));
    return 1;
}
SIMPAD_EXPORT int32_t WTUSetInkVisible(int32_t)
{
    return 1;
}
#endif
#ifdef SIMPAD_BUTTONS
SIMPAD_EXPORT int32_t WTUAddVirtualButton(int32_t* area, int32_t id)
{
    // The area must point to four values; they are logged in the given order, as in "5 0,0,100,40"
    // for id 5.
    simpad::logCall("WTUAddVirtualButton", simpad::decimal(id) + " " + simpad::decimal(area[0]) + "," +
                                       simpad::decimal(area[1]) + "," + simpad::decimal(area[2]) + "," +
                                       simpad::decimal(area[3]));
    return simpad::ownScript().fails("button") ? 0 : 1;
}
SIMPAD_EXPORT int32_t WTUClearVirtualButton(void)
{
    simpad::logCall("WTUClearVirtualButton");
    // One script line, "fail button", makes both adding and clearing fail.
    return simpad::ownScript().fails("button") ? 0 : 1;
}
#endif

// ----- the session twins -----
#ifdef SIMPAD_SESSIONS
namespace {
std::atomic<uintptr_t> sessionCount{0};
}
// The call is logged first, so the throwing flavour leaves a trace too before its exception passes
// through the C interface to the caller.
SIMPAD_EXPORT HX_SESSION MWTUStartSession(const char* configuration)
{
    simpad::logCall("MWTUStartSession", configuration != nullptr ? configuration : "(null)");
#ifdef SIMPAD_THROW
    throw std::runtime_error("simulated failure");
#endif
#ifdef SIMPAD_NULL_SESSION
    return nullptr;
#else
    if (simpad::ownScript().fails("session")) {
        return nullptr;
    }
    // The handle is a number, not an address, and must not be dereferenced: the first session is
    // 0x1001, the next 0x1002. The atomic increment gives concurrent callers different handles.
    return reinterpret_cast<HX_SESSION>(0x1000 + ++sessionCount);
#endif
}
// Null releases everything. A single session's release leaves the contexts open, since Playback
// does not record which session opened them.
SIMPAD_EXPORT int32_t MWTUReleaseA(HX_SESSION s)
{
    simpad::logCall("MWTUReleaseA", s == nullptr ? "null" : "session");
    if (s == nullptr) {
        simpad::Playback::closeAll();
    }
    return 1;
}
SIMPAD_EXPORT int32_t MWTInfoA(HX_SESSION, uint32_t category, uint32_t index, void* output)
{
    return info(category, index, output);
}
SIMPAD_EXPORT HX_HCTX MWTOpenA(HX_SESSION, HX_HWND window, HX_LOGCONTEXTA* context, int32_t enable)
{
    // The forwarded call logs itself as "WTOpenA", so the log does not show that it came through a
    // session. The same holds for MWTInfoA, MWTClose and MWTUConnect.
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
    simpad::logCall("MWTUSetFlags", simpad::decimal(flags));
    return 1;
}
SIMPAD_EXPORT int32_t MWTUSetInkVisible(HX_SESSION, int32_t)
{
    return 1;
}
SIMPAD_EXPORT int32_t MWTUGetLcdSize(HX_SESSION, int32_t* width, int32_t* height)
{
    *width = simpad::ownScript().lcdWidth;
    *height = simpad::ownScript().lcdHeight;
    return 1;
}
SIMPAD_EXPORT int32_t MWTUSetBackgroundImage(HX_SESSION, int32_t, const void*, int32_t, int32_t, int32_t, int32_t,
                                             int32_t)
{
    return 1;
}
SIMPAD_EXPORT int32_t MWTUGetDeviceSpecifier(HX_SESSION, char* buffer, int32_t length)
{
    // The result is the full length of the specifier without its terminator, even when the text
    // was cut: "123456" with length 4 stores "123" and returns 6.
    return static_cast<int32_t>(std::snprintf(buffer, static_cast<size_t>(length), "%s", simpad::ownScript().specifier.c_str()));
}
SIMPAD_EXPORT int32_t MWTUConnect(HX_SESSION, HX_HCTX* context)
{
    // WTUConnect is defined under SIMPAD_CONNECT, so a flavour with SIMPAD_SESSIONS must define
    // that as well.
    return WTUConnect(context);
}
SIMPAD_EXPORT int32_t MWTUDisconnect(HX_SESSION, HX_HCTX)
{
    simpad::logCall("MWTUDisconnect");
    return 1;
}
#endif

// ----- the device list -----
#ifdef SIMPAD_DEVICE_LIST
SIMPAD_EXPORT int32_t WTUDeviceList(HX_WINTAB_DEVICE_ENTRY** list)
{
    simpad::logCall("WTUDeviceList");
#ifdef SIMPAD_THROW
    throw std::runtime_error("simulated failure");
#endif
    // The texts stay valid until the next listing.
    static simpad::Script s;
    // The entries below point into the strings of s, so it has to outlive this call; the
    // assignment invalidates the texts of the previous listing.
    s = simpad::ownScript();
    // One extra zeroed entry ends the list and is not counted: the two default devices give a
    // block of three and the result 2.
    auto* block = new HX_WINTAB_DEVICE_ENTRY[s.devices.size() + 1]();
    for (size_t i = 0; i < s.devices.size(); ++i) {
        block[i] = {s.devices[i].first.c_str(), s.devices[i].second.c_str()};
    }
    *list = block;
    return static_cast<int32_t>(s.devices.size());
}
SIMPAD_EXPORT int32_t WTUFreeList(HX_WINTAB_DEVICE_ENTRY* list)
{
    simpad::logCall("WTUFreeList");
    // The block came from new[] in this module, so it has to be released here as well. The texts
    // belong to the static script and are not freed.
    delete[] list;
    return 1;
}
#endif

// When packet i of the last playback was posted (monotonic microseconds).
SIMPAD_EXPORT uint64_t SimpadSentAt(size_t index)
{
    // The index counts packets, not script events, and one out of range gives 0.
    return simpad::sentAt(index);
}
