// The exports of the driver library: each forwards to one operation of the
// driver object of its session (the default instance for the plain forms
// and a null session). Without an instance every export answers 0 or null.
#include "paddriver/api/tolvane_api.h"

#include <exception>

#include "paddriver/api/default_instance.h"
#include "paddriver/api/wtv_wintab.h"
#include "utility/lprintf.h"

namespace {

// The operation on the session's instance, or the answer without one.
template <typename Result, typename Call>
Result forward(HX_SESSION session, Result none, Call call)
{
    // The lookup runs anew on each call and nothing is cached here, so an export acts on whatever
    // instanceOf gives for the session at that moment. The lambda gets a reference and runs before
    // forward returns, which is why the exports can capture their arguments by reference.
    WTVWintab* instance = instanceOf(session);
    return instance != nullptr ? call(*instance) : none;
}

// Ends a session. A non-null session must be a pointer that MWTUStartSession returned and that has
// not been released yet, because it is cast straight to the object and deleted; the handle is dead
// afterwards, whatever the answer.
int32_t releaseInstance(HX_SESSION session)
{
    // The null session has to branch off before the cast: the default instance is given up through
    // releaseDefaultInstance, not deleted here. The answer is 1 in either case, whether or not an
    // instance existed.
    if (session == nullptr) {
        releaseDefaultInstance();
        return 1;
    }
    auto* instance = static_cast<WTVWintab*>(session);
    // The result is stored because the object is gone by the time it is returned. A release that
    // answers 0 still deletes the object.
    const int released = instance->CWTURelease();
    delete instance;
    // Callers see only 0 or 1: a result of 5 becomes 1, and 0 stays 0.
    return released != 0 ? 1 : 0;
}

}  // namespace

TOLVANE_EXPORT int32_t MWTInfoA(HX_SESSION s, uint32_t category, uint32_t index, void* output)
{
    return forward(s, 0, [&](WTVWintab& w) { return w.CWTInfo(category, index, output); });
}

TOLVANE_EXPORT HX_HCTX MWTOpenA(HX_SESSION s, HX_HWND window, HX_LOGCONTEXTA* context, int32_t enable)
{
    // The result type is spelled out because a bare nullptr would make the template deduce
    // std::nullptr_t instead of the context handle type.
    return forward<HX_HCTX>(s, nullptr, [&](WTVWintab& w) { return w.CWTOpen(window, context, enable); });
}

TOLVANE_EXPORT int32_t MWTClose(HX_SESSION s, HX_HCTX context)
{
    return forward(s, 0, [&](WTVWintab& w) { return w.CWTClose(context); });
}

TOLVANE_EXPORT int32_t MWTQueueSizeSet(HX_SESSION s, HX_HCTX context, int32_t size)
{
    return forward(s, 0, [&](WTVWintab& w) { return w.CWTQueueSizeSet(context, size); });
}

TOLVANE_EXPORT int32_t MWTGetA(HX_SESSION s, HX_HCTX context, HX_LOGCONTEXTA* record)
{
    return forward(s, 0, [&](WTVWintab& w) { return w.CWTGet(context, record); });
}

TOLVANE_EXPORT int32_t MWTOverlap(HX_SESSION s, HX_HCTX context, int32_t flag)
{
    return forward(s, 0, [&](WTVWintab& w) { return w.CWTOverlap(context, flag); });
}

TOLVANE_EXPORT int32_t MWTPacketsGet(HX_SESSION s, HX_HCTX context, int32_t maximum, void* packets)
{
    return forward(s, 0, [&](WTVWintab& w) { return w.CWTPacketsGet(context, maximum, packets); });
}

TOLVANE_EXPORT int32_t MWTUSetFlags(HX_SESSION s, uint32_t flags)
{
    return forward(s, 0, [&](WTVWintab& w) { return w.CWTUSetFlags(flags); });
}

TOLVANE_EXPORT int32_t MWTUSetInkVisible(HX_SESSION s, int32_t visible)
{
    return forward(s, 0, [&](WTVWintab& w) { return w.CWTUSetInkVisible(visible); });
}

TOLVANE_EXPORT int32_t MWTUGetLcdSize(HX_SESSION s, int32_t* width, int32_t* height)
{
    // Without an instance the lambda never runs, so width and height keep their old values; the
    // caller has to look at the result before using them.
    return forward(s, 0, [&](WTVWintab& w) { return w.CWTUGetLcdSize(width, height); });
}

TOLVANE_EXPORT int32_t MWTUSetBackgroundImage(HX_SESSION s, int32_t type, const void* data, int32_t length,
                                              int32_t left, int32_t right, int32_t top, int32_t bottom)
{
    return forward(s, 0, [&](WTVWintab& w) {
        // The edges go in the order left, right, top, bottom. All four are int32_t, so a swapped
        // pair would still compile.
        return w.CWTUSetBackgroundImage(type, data, length, left, right, top, bottom);
    });
}

TOLVANE_EXPORT int32_t MWTUGetDeviceSpecifier(HX_SESSION s, char* buffer, int32_t length)
{
    return forward(s, 0, [&](WTVWintab& w) { return w.CWTUGetDeviceSpecifier(buffer, length); });
}

TOLVANE_EXPORT int32_t MWTUConnect(HX_SESSION s, HX_HCTX* context)
{
    // Unlike MWTOpenA, which returns the handle, this takes a pointer for it, and that pointer is
    // not touched when there is no instance.
    return forward(s, 0, [&](WTVWintab& w) { return w.CWTUConnect(context); });
}

TOLVANE_EXPORT int32_t MWTUDisconnect(HX_SESSION s, HX_HCTX context)
{
    return forward(s, 0, [&](WTVWintab& w) { return w.CWTUDisconnect(context); });
}

TOLVANE_EXPORT int32_t MWTUReleaseA(HX_SESSION s)
{
    // Bypasses forward, since the object must be destroyed as well as called.
    return releaseInstance(s);
}

// Creates a session that the caller owns and must end with MWTUReleaseA. A non-empty text
// configures a new object; null and "" both give a copy of the default instance, or null when
// there is none.
TOLVANE_EXPORT HX_SESSION MWTUStartSession(const char* configuration)
{
    // Covers defaultInstance and both constructors, so that a std::exception from them ends as a
    // logged null instead of crossing the C interface.
    try {
        if (configuration != nullptr && configuration[0] != '\0') {
            return new WTVWintab(configuration);
        }
        WTVWintab* source = defaultInstance();
        // The copy is a separate object, so MWTUReleaseA on this session deletes the copy and not
        // the default instance.
        return source != nullptr ? new WTVWintab(*source) : nullptr;
    } catch (const std::exception& e) {
        lprintf(2, "%s(): cannot start a session: %s\n", "MWTUStartSession", e.what());
        return nullptr;
    }
}

TOLVANE_EXPORT int32_t WTInfoA(uint32_t category, uint32_t index, void* output)
{
    // The plain forms pass a null session to their MWT counterparts, so a change to a session form
    // reaches both.
    return MWTInfoA(nullptr, category, index, output);
}

TOLVANE_EXPORT HX_HCTX WTOpenA(HX_HWND window, HX_LOGCONTEXTA* context, int32_t enable)
{
    return MWTOpenA(nullptr, window, context, enable);
}

TOLVANE_EXPORT int32_t WTClose(HX_HCTX context)
{
    return MWTClose(nullptr, context);
}

TOLVANE_EXPORT int32_t WTQueueSizeSet(HX_HCTX context, int32_t size)
{
    return MWTQueueSizeSet(nullptr, context, size);
}

TOLVANE_EXPORT int32_t WTGetA(HX_HCTX context, HX_LOGCONTEXTA* record)
{
    return MWTGetA(nullptr, context, record);
}

TOLVANE_EXPORT int32_t WTOverlap(HX_HCTX context, int32_t flag)
{
    return MWTOverlap(nullptr, context, flag);
}

TOLVANE_EXPORT int32_t WTPacketsGet(HX_HCTX context, int32_t maximum, void* packets)
{
    return MWTPacketsGet(nullptr, context, maximum, packets);
}

TOLVANE_EXPORT int32_t WTUSetFlags(uint32_t flags)
{
    return MWTUSetFlags(nullptr, flags);
}

TOLVANE_EXPORT int32_t WTUSetInkVisible(int32_t visible)
{
    return MWTUSetInkVisible(nullptr, visible);
}

TOLVANE_EXPORT int32_t WTUGetLcdSize(int32_t* width, int32_t* height)
{
    return MWTUGetLcdSize(nullptr, width, height);
}

TOLVANE_EXPORT int32_t WTUSetBackgroundImage(int32_t type, const void* data, int32_t length, int32_t left,
                                             int32_t right, int32_t top, int32_t bottom)
{
    return MWTUSetBackgroundImage(nullptr, type, data, length, left, right, top, bottom);
}

TOLVANE_EXPORT int32_t WTUGetDeviceSpecifier(char* buffer, int32_t length)
{
    return MWTUGetDeviceSpecifier(nullptr, buffer, length);
}

TOLVANE_EXPORT int32_t WTUConnect(HX_HCTX* context)
{
    return MWTUConnect(nullptr, context);
}

TOLVANE_EXPORT int32_t WTUDisconnect(HX_HCTX context)
{
    return MWTUDisconnect(nullptr, context);
}

TOLVANE_EXPORT int32_t WTUReleaseA(void)
{
    // Same effect and answer as MWTUReleaseA with a null session.
    releaseDefaultInstance();
    return 1;
}
