/*
 * Answers the Wintab entry points from inside the test process, with no driver library behind
 * them. Binding::loadModul writes the addresses of the local functions into the entry table, and
 * those functions take their answers from one State and leave a call log in it. Pads in the same
 * test share that State, so they see one packet queue and one log. A test resets it first, sets
 * its switches, lets the pad load, queues packets and then reads the log, which keeps the order of
 * the calls.
 */
#include "padaccess/wintab/testing/tablet_wintab_fake_test.h"

#include <algorithm>
#include <cstdio>

namespace fake_module {

namespace {

State theState;
// Its address serves as the non-null context handle; the content is not read.
char contextObject;

// Returns the size even for a null target, so a caller can ask for the length first and fetch the
// data with a second call.
int32_t copy(void* out, const void* data, size_t size)
{
    if (out != nullptr) {
        std::memcpy(out, data, size);
    }
    return static_cast<int32_t>(size);
}

int32_t info(uint32_t category, uint32_t index, void* out)
{
    State& s = theState;
    // Counted before the category is looked at, so unanswered queries count too and a test can
    // prove that nothing was asked.
    ++s.infoCalls;
    if (category == HX_WTI_INTERFACE) {
        const uint16_t versions[] = {0, 0, 0x0100, 0x0302};
        if (index == HX_IFC_WINTABID) {
            return copy(out, s.interfaceId, static_cast<size_t>(s.interfaceIdSize));
        }
        return index < 4 ? copy(out, &versions[index], 2) : 0;
    }
    if (category == HX_WTI_DEFCONTEXT) {
        HX_LOGCONTEXTA context{};
        // lcBtnUpMask stays zero in this template, so a value found there in the opened context
        // was put in by the pad.
        context.lcBtnDnMask = 0xFFFF;
        return copy(out, &context, sizeof context);
    }
    HX_AXIS axis{};
    switch (index) {
    case HX_DVC_NAME:
        // Seven characters and the terminator; the serial number below is eight characters without
        // one.
        return copy(out, "STU-530", 8);
    case HX_DVC_PKTRATE:
        return copy(out, &s.packetRate, 4);
    case HX_DVC_NPRESSURE:
        axis.axMax = s.maxPressure;
        return copy(out, &axis, sizeof axis);
    case HX_DVC_X:
    case HX_DVC_Y:
        axis.axMax = index == HX_DVC_X ? 10000 : 6000;
        axis.axUnits = 2;
        // 65536000 is 1000 in 16.16 fixed point, so 10000 counts at 1000 per centimetre make 10
        // cm, and 6000 make 6 cm.
        axis.axResolution = 65536000;
        return copy(out, &axis, sizeof axis);
    case HX_DVC_SERIAL:
        return copy(out, "1234abcd", 8);
    case HX_DVC_CLIPRECT:
        // Here the pointer is the source: the caller passes the rectangle in.
        std::memcpy(s.clip, out, sizeof s.clip);
        s.calls.push_back("clip");
        return 16;
    case HX_DVC_BACKCOLOR:
    case HX_DVC_PENCOLOR:
    case HX_DVC_PENTHICKNESS:
        // The option's value travels in the pointer itself, so it is logged as a number and not
        // dereferenced.
        s.calls.push_back("option " + std::to_string(index) + " " +
                          std::to_string(reinterpret_cast<intptr_t>(out)));
        return s.acceptOptions ? 4 : 0;
    default:
        return 0;
    }
}

HX_HCTX open(HX_HWND, HX_LOGCONTEXTA* context, int32_t)
{
    theState.opened = *context;
    // Logged before the result is chosen, so a failed open leaves an entry as well.
    theState.calls.push_back("open");
    return theState.openFails ? nullptr : &contextObject;
}

int32_t close(HX_HCTX)
{
    theState.calls.push_back("close");
    return 1;
}

int32_t queueSize(HX_HCTX, int32_t)
{
    return 1;
}

int32_t get(HX_HCTX, HX_LOGCONTEXTA*)
{
    return 0;
}

int32_t overlap(HX_HCTX, int32_t)
{
    return 0;
}

// Hands out the oldest packets first and removes them; what exceeds the maximum waits for the next
// call.
int32_t packetsGet(HX_HCTX, int32_t maximum, void* buffer)
{
    auto* out = static_cast<HX_WINTAB_PACKET*>(buffer);
    int32_t count = 0;
    while (count < maximum && !theState.packets.empty()) {
        out[count++] = theState.packets.front();
        theState.packets.pop_front();
    }
    return count;
}

int32_t setFlags(uint32_t flags)
{
    theState.flags = flags;
    theState.calls.push_back("flags " + std::to_string(flags));
    return 1;
}

int32_t lcdSize(int32_t* width, int32_t* height)
{
    *width = 800;
    *height = 480;
    return 1;
}

int32_t backgroundImage(int32_t destination, const void*, int32_t length, int32_t left, int32_t right, int32_t top,
                        int32_t bottom)
{
    theState.calls.push_back("image " + std::to_string(destination) + " " + std::to_string(length) + " " +
                             std::to_string(left) + "," + std::to_string(right) + "," + std::to_string(top) + "," +
                             std::to_string(bottom));
    return 1;
}

int32_t background(int32_t destination, void* data, int32_t left, int32_t right, int32_t top, int32_t bottom)
{
    std::string bytes;
    if (data != nullptr) {
        const auto* block = static_cast<const uint8_t*>(data);
        // The call carries no length, so it follows from the rectangle: 12 by 2 pixels give (12 +
        // 7) / 8 * 2 = 4 bytes, which the caller's block must hold.
        const size_t size = static_cast<size_t>((right - left + 7) / 8 * (bottom - top));
        for (size_t i = 0; i < size; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", block[i]);
            bytes += hex;
        }
    }
    theState.calls.push_back("background " + std::to_string(destination) + " " + (data ? bytes : "none"));
    return 1;
}

int32_t connect(HX_HCTX* context)
{
    *context = nullptr;
    theState.calls.push_back("connect");
    return 1;
}

int32_t disconnect(HX_HCTX)
{
    theState.calls.push_back("disconnect");
    return 1;
}

}  // namespace

State& state()
{
    return theState;
}

void reset()
{
    // Also puts the switches back to their defaults, so it has to run before a test sets them.
    theState = State();
}

void queue(int x, int y, uint32_t pressure, uint32_t time, uint32_t buttons)
{
    theState.packets.push_back(HX_WINTAB_PACKET{time, 0, 0, buttons, x, y, pressure});
}

int Binding::loadModul(void*)
{
    using namespace harvox::padaccess;
    static char module;
    m_hModule = &module;
    m_entries[eWTInfoA] = reinterpret_cast<void*>(&info);
    m_entries[eWTOpenA] = reinterpret_cast<void*>(&open);
    m_entries[eWTClose] = reinterpret_cast<void*>(&close);
    m_entries[eWTQueueSizeSet] = reinterpret_cast<void*>(&queueSize);
    m_entries[eWTGetA] = reinterpret_cast<void*>(&get);
    m_entries[eWTOverlap] = reinterpret_cast<void*>(&overlap);
    m_entries[eWTPacketsGet] = reinterpret_cast<void*>(&packetsGet);
    m_entries[eWTUSetFlags] = reinterpret_cast<void*>(&setFlags);
    m_entries[eWTUGetLcdSize] = reinterpret_cast<void*>(&lcdSize);
    m_entries[eWTUSetBackgroundImage] = reinterpret_cast<void*>(&backgroundImage);
    m_entries[eWTUConnect] = reinterpret_cast<void*>(&connect);
    // Looked at while binding: changing the switch later does not alter a pad that is already
    // loaded.
    if (theState.hasBackground) {
        m_entries[eWTUSetBackground] = reinterpret_cast<void*>(&background);
    }
    m_entries[eWTUDisconnect] = reinterpret_cast<void*>(&disconnect);
    return 0;
}

}  // namespace fake_module
