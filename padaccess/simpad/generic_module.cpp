// A simulated generic pad module (the KVGT_ functions), test equipment of the
// pad access layer, built in flavours (see the CMake file). Scripted by the
// section named after its file (e.g. [KVGT_Complete]) of the file
// HARVOX_SIMPAD names:
//   info 0 <id> int <value> | text <text> | none   KVGT_GetInfoInt / String
//   info 1 <id> text <left> <right> <top> <bottom>  KVGT_GetInfoRect
//   info 2 <id> int <result>                        KVGT_SetInfoInt's result
//   device <description>|<configuration>            the device list
//   packet / packets                                pen data, from a thread of
//                                                   the module after KVGT_Open
//   status <delay> <source> <code>                  the error callback
//   button <delay> <id> <value> <kind>              the button callback
// Calls are logged to HARVOX_SIMPAD_LOG as "<flavour> <function>[ <args>]".
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "paddriver/abi/generic_abi.h"
#include "padaccess/simpad/simpad_script.h"

#ifndef SIMPAD_KVGT_VERSION
// A flavour may define another version on the compiler command line; KVGT_GetVersion() reports
// whichever value applies.
#define SIMPAD_KVGT_VERSION 3
#endif

namespace {

#define KVGT_EXPORT extern "C" __attribute__((visibility("default")))

// Throws only in flavours built with SIMPAD_THROW. Nothing in this module catches the exception,
// so it leaves through the exported function that was called.
void mayThrow(const char* function)
{
#ifdef SIMPAD_THROW
    throw std::runtime_error(std::string("simulated failure in ") + function);
#else
    (void)function;
#endif
}

// The object behind a KVGT_SESSION handle. The lock guards the three callbacks and their context,
// which the caller's thread sets and the player thread reads. The player must be joined before the
// object is destroyed, because destroying a joinable std::thread ends the process.
struct Session {
    std::string configuration;
    std::mutex lock;
    KVGT_VectorCallback vector = nullptr;
    KVGT_ButtonCallback button = nullptr;
    KVGT_ErrorCallback error = nullptr;
    void* context = nullptr;
    std::atomic<bool> running{false};
    std::thread player;
};

// Runs on the player thread and owns its copy of the script. The flag is tested once per event, so
// a stop request takes effect only after the current pause and callback are over.
void play(Session* s, simpad::Script events)
{
    for (const simpad::Event& e : events.events) {
        if (!s->running) {
            return;
        }
        if (e.delayMs > 0) {
            // The script's pause before the event, as a pad's pen would take it.
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(e.delayMs * 1000)));
        }
        // Callbacks and context are copied together under the lock, so they belong to the same
        // KVGT_SetCallback() call. The lock is released before the call out, because a callback
        // that itself calls KVGT_SetCallback() would otherwise block on the mutex its own thread
        // holds.
        std::unique_lock<std::mutex> lock(s->lock);
        const KVGT_VectorCallback vector = s->vector;
        const KVGT_ButtonCallback button = s->button;
        const KVGT_ErrorCallback error = s->error;
        void* const context = s->context;
        lock.unlock();
        if (e.button && button != nullptr) {
            button(context, e.source, e.detail, e.kind);
        } else if (e.status && error != nullptr) {
            // The text pointer is null when the event's source is 0, so the receiver must be ready
            // for a missing text.
            error(context, e.detail, e.source != 0 ? "simulated error" : nullptr);
        } else if (!e.status && !e.button && vector != nullptr) {
            // A packet time of 0xFFFFFFFF is delivered as 0.
            vector(context, 0, e.packet.pkX, e.packet.pkY, static_cast<int32_t>(e.packet.pkNormalPressure),
                   e.packet.pkTime == 0xFFFFFFFFu ? 0 : e.packet.pkTime);
        }
    }
}

// Clears the flag first, then waits; in the other order the join would last until the whole script
// had been played. Harmless when no player was started. It must not run on the player thread, that
// is from a callback, since a thread cannot join itself.
void stop(Session* s)
{
    s->running = false;
    if (s->player.joinable()) {
        s->player.join();
    }
}

// The default answers of a session.
int32_t defaultInt(int32_t id)
{
    // Used for ids the script does not mention. Unlisted ids answer 0, so an unscripted integer
    // query succeeds, whereas the string and rectangle queries reject ids they do not know.
    switch (id) {
    case 1:
        return 40;
    case 4:
        return 1023;
    case 5:
        return 1000;
    case 6:
        return 200;
    case 9:
        return 1;
    case 22:
        return 16;
    default:
        return 0;
    }
}

}  // namespace

KVGT_EXPORT int32_t KVGT_GetVersion(int32_t* version)
{
    *version = SIMPAD_KVGT_VERSION;
    return 0;
}
KVGT_EXPORT int32_t KVGT_Initialize(void)
{
    simpad::logCall("KVGT_Initialize");
    return 0;
}
KVGT_EXPORT int32_t KVGT_Terminate(void)
{
    simpad::logCall("KVGT_Terminate");
    return 0;
}

namespace {
int32_t deviceList(KVGT_DEVICE** list, int32_t* count)
{
    mayThrow("KVGT_GetDeviceList");
    // The texts live until the list is freed.
    auto* s = new simpad::Script(simpad::ownScript());
    // One entry more than there are devices, and the trailing parentheses zero them all. The null
    // configuration of the last entry marks the end for KVGT_FreeDeviceList().
    auto* block = new KVGT_DEVICE[s->devices.size() + 1]();
    for (size_t i = 0; i < s->devices.size(); ++i) {
        block[i] = {s->devices[i].first.c_str(), s->devices[i].second.c_str()};
    }
    // The end entry's description carries the script that owns the texts, so freeing needs nothing
    // but the list pointer. With two devices the script sits in entry 2 while the reported count
    // is 2, which keeps it out of the caller's range.
    block[s->devices.size()].description = reinterpret_cast<const char*>(s);
    *list = block;
    *count = static_cast<int32_t>(s->devices.size());
    return 0;
}
int32_t createSession(const char* configuration, KVGT_SESSION* session)
{
    // Logged here for both exported creators, so KVGT_CreateSession2() leaves two log entries: its
    // own and this one.
    simpad::logCall("KVGT_CreateSession", configuration != nullptr ? configuration : "(null)");
    // Comes before the allocation, so a simulated failure leaves no session behind.
    mayThrow("KVGT_CreateSession");
    auto* s = new Session;
    s->configuration = configuration != nullptr ? configuration : "";
    *session = s;
    return 0;
}
}  // namespace

KVGT_EXPORT int32_t KVGT_FreeDeviceList(KVGT_DEVICE* list)
{
    size_t n = 0;
    // Device entries point to the text of a std::string, which is never null even when empty, so
    // the loop stops only at the end entry. Callers must pass the list unchanged.
    while (list[n].configuration != nullptr) {
        ++n;
    }
    delete reinterpret_cast<const simpad::Script*>(list[n].description);
    delete[] list;
    return 0;
}
#ifndef SIMPAD_KVGT_MINIMAL
// Not exported by the minimal flavour, like KVGT_CreateSession() below; such a module offers only
// KVGT_GetDeviceList() and KVGT_CreateSession2().
KVGT_EXPORT int32_t KVGT_GetDeviceList2(void*, KVGT_DEVICE** list, int32_t* count)
{
    simpad::logCall("KVGT_GetDeviceList2");
    return deviceList(list, count);
}
KVGT_EXPORT int32_t KVGT_CreateSession(const char* configuration, KVGT_SESSION* session)
{
    return createSession(configuration, session);
}
#endif
KVGT_EXPORT int32_t KVGT_GetDeviceList(KVGT_DEVICE** list, int32_t* count)
{
    simpad::logCall("KVGT_GetDeviceList");
    return deviceList(list, count);
}
KVGT_EXPORT int32_t KVGT_CreateSession2(void*, const char* configuration, KVGT_SESSION* session)
{
    simpad::logCall("KVGT_CreateSession2", configuration != nullptr ? configuration : "(null)");
    return createSession(configuration, session);
}
KVGT_EXPORT int32_t KVGT_FreeSession(KVGT_SESSION session)
{
    simpad::logCall("KVGT_FreeSession");
    auto* s = static_cast<Session*>(session);
    // The player thread uses the session, so it has to end before the delete.
    stop(s);
    delete s;
    return 0;
}
KVGT_EXPORT int32_t KVGT_GetInfoInt(KVGT_SESSION, int32_t id, int32_t* value)
{
    const simpad::Script s = simpad::ownScript();
    if (const simpad::Answer* a = s.answer(0, static_cast<uint32_t>(id))) {
        // An id scripted as unanswered, or with fewer than four bytes, fails with -5 and leaves
        // the caller's value untouched.
        if (!a->answered || a->bytes.size() < sizeof(int32_t)) {
            return -5;
        }
        std::memcpy(value, a->bytes.data(), sizeof(int32_t));
        return 0;
    }
    *value = defaultInt(id);
    return 0;
}
KVGT_EXPORT int32_t KVGT_GetInfoString(KVGT_SESSION session, int32_t id, char* buffer, int32_t size)
{
    const simpad::Script s = simpad::ownScript();
    std::string text;
    if (const simpad::Answer* a = s.answer(0, static_cast<uint32_t>(id))) {
        if (!a->answered) {
            return -5;
        }
        // Cuts at the first zero byte; without one, find() gives npos and substr() keeps the whole
        // answer.
        text = a->bytes.substr(0, a->bytes.find('\0'));
    } else if (id == 2) {
        text = "P1";
    } else if (id == 3) {
        text = "Acme";
    } else if (id == 10) {
        text = static_cast<Session*>(session)->configuration;
    } else if (id == 23) {
        text = "bmp";
    } else {
        return -5;
    }
    // A text that does not fit is shortened and still terminated, with 0 returned: "Acme" in a
    // buffer of 4 arrives as "Acm".
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
    return 0;
}
KVGT_EXPORT int32_t KVGT_GetInfoRect(KVGT_SESSION, int32_t id, int32_t* left, int32_t* right, int32_t* top,
                                     int32_t* bottom)
{
    const simpad::Script s = simpad::ownScript();
    int l = 0, r = 0, t = 0, b = 0;
    if (const simpad::Answer* a = s.answer(1, static_cast<uint32_t>(id))) {
        // All four numbers must parse, in the order left, right, top, bottom. The results go to
        // locals first, so a failure writes nothing to the caller's variables.
        if (!a->answered || std::sscanf(a->bytes.c_str(), "%d %d %d %d", &l, &r, &t, &b) != 4) {
            return -5;
        }
    } else if (id == 7) {
        r = 10000, b = 5000;
    } else if (id == 21) {
        r = 800, b = 480;
    } else {
        return -5;
    }
    *left = l, *right = r, *top = t, *bottom = b;
    return 0;
}
KVGT_EXPORT int32_t KVGT_SetInfoInt(KVGT_SESSION, int32_t id, int32_t value)
{
    simpad::logCall("KVGT_SetInfoInt", simpad::decimal(id) + " " + simpad::decimal(value));
    const simpad::Script s = simpad::ownScript();
    if (const simpad::Answer* a = s.answer(2, static_cast<uint32_t>(id))) {
        int32_t result = 0;
        // Copies at most four bytes and starts from 0, so an answer without bytes yields the
        // result 0.
        std::memcpy(&result, a->bytes.data(), std::min(a->bytes.size(), sizeof result));
        return result;
    }
    return 0;
}
KVGT_EXPORT int32_t KVGT_SetInfoRect(KVGT_SESSION, int32_t id, int32_t left, int32_t right, int32_t top,
                                     int32_t bottom)
{
    simpad::logCall("KVGT_SetInfoRect", simpad::decimal(id) + " " + simpad::decimal(left) + "," + simpad::decimal(right) +
                                    "," + simpad::decimal(top) + "," + simpad::decimal(bottom));
    return 0;
}
KVGT_EXPORT int32_t KVGT_SetImage(KVGT_SESSION, const void*, uint32_t length)
{
    simpad::logCall("KVGT_SetImage", simpad::decimal(length));
    return 0;
}
KVGT_EXPORT int32_t KVGT_ClearImage(KVGT_SESSION)
{
    simpad::logCall("KVGT_ClearImage");
    return 0;
}
KVGT_EXPORT int32_t KVGT_Connect(KVGT_SESSION)
{
    simpad::logCall("KVGT_Connect");
    mayThrow("KVGT_Connect");
    return 0;
}
KVGT_EXPORT int32_t KVGT_Disconnect(KVGT_SESSION)
{
    simpad::logCall("KVGT_Disconnect");
    return 0;
}
KVGT_EXPORT int32_t KVGT_Open(KVGT_SESSION session, HX_HWND window)
{
    simpad::logCall("KVGT_Open", window != nullptr ? "window" : "null");
    auto* s = static_cast<Session*>(session);
    // Ends a player left from an earlier open; assigning to a std::thread that is still joinable
    // would end the process.
    stop(s);
    // Must be set before the thread starts, because play() returns at once if it finds the flag
    // false.
    s->running = true;
    s->player = std::thread(play, s, simpad::ownScript());
    return 0;
}
KVGT_EXPORT int32_t KVGT_Close(KVGT_SESSION session)
{
    simpad::logCall("KVGT_Close");
    // No callback runs after this returns. The session and its callbacks remain, so it can be
    // opened again and plays from the first event.
    stop(static_cast<Session*>(session));
    return 0;
}
#ifndef SIMPAD_KVGT_NO_CALLBACK
KVGT_EXPORT int32_t KVGT_SetCallback(KVGT_SESSION session, KVGT_VectorCallback vector, KVGT_ButtonCallback button,
                                     KVGT_ErrorCallback error, void* context)
{
    simpad::logCall("KVGT_SetCallback", vector != nullptr ? "set" : "null");
    auto* s = static_cast<Session*>(session);
    // Keeps the player from seeing new callbacks with an old context. An event whose callbacks
    // were already copied may still reach the previous ones after this returns.
    std::lock_guard<std::mutex> lock(s->lock);
    s->vector = vector;
    s->button = button;
    s->error = error;
    s->context = context;
    return 0;
}
#endif
