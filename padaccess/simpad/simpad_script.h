#pragma once
// The script of a simulated driver module (the file HARVOX_SIMPAD names,
// one section per module) and the playback of its packets and status
// messages for each opened context, from a thread of the module.
#include <pthread.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "paddriver/abi/wintab_abi.h"

namespace simpad {

// One paced event: after delayMs, a packet (queued, then WT_PACKET posted)
// or a status message (0x7FFF with source and detail).
struct Event {
    double delayMs = 0;
    bool status = false;
    bool button = false;  // a button of a generic module: source id, detail value
    HX_WINTAB_PACKET packet{};
    int32_t source = 0, detail = 0;
    int32_t kind = 0;
};

// One answer of WTInfoA: the bytes it copies, or none (result 0). For the
// indexes that carry a value to set, the first four bytes are the result.
struct Answer {
    uint32_t category = 0, index = 0;
    std::string bytes;
    bool answered = true;
};

struct Script {
    std::string deviceName = "SIMPAD STU";
    std::string interfaceId = "Simpad";
    std::string specifier = "7";
    std::string configuration = "[WTAVRINE]\nPadPorts = 3\n";
    int32_t lcdWidth = 800, lcdHeight = 480;
    int32_t maxX = 9999, maxY = 5999;
    int32_t maxPressure = 1024;
    uint32_t rate = 200;
    int32_t connectAt = 1;  // KV_PadCom answers from this connection call on (0: never)
    std::vector<std::string> failures;
    std::vector<std::pair<std::string, std::string>> devices = {
        {"Simpad STU-530 on COM3", "[WTAVRINE]\nPadPorts = 3\n"}, {"Simpad STU-430 on USB", "[WTAVRINE]\nUSBPad = 1\n"}};
    std::vector<Event> events;
    // Answers of WTInfoA given by "info" lines, over the defaults.
    std::vector<Answer> answers;
    bool fails(const char* what) const;
    // The answer for (category, index), or null.
    const Answer* answer(uint32_t category, uint32_t index) const;
};

// The section [module] of the file HARVOX_SIMPAD names; the defaults above
// without a file or section.
Script loadScript(const char* module);

std::string decimal(long long value);

// Appends "<flavour> <function>[ <argument>]" to the file HARVOX_SIMPAD_LOG
// names (nothing when unset).
void logCall(const char* function, const std::string& argument = std::string());

// This module's section of the script (SIMPAD_MODULE), read anew so that
// each test's script counts.
Script ownScript();

// The microseconds of the monotonic clock at which packet i of the last
// playback was posted (0 when not yet).
uint64_t sentAt(size_t index);

class Playback {
public:
    // Starts replaying the script's events to the window, posting message
    // for each packet; the context handle.
    static HX_HCTX open(const Script& script, HX_HWND window, uint32_t message = HX_WT_PACKET);
    // Stops the thread of the context and forgets it; false for an unknown one.
    static bool close(HX_HCTX context);
    static void closeAll();
    // Moves up to maximum queued packets into the buffer.
    static int32_t take(HX_HCTX context, int32_t maximum, HX_WINTAB_PACKET* packets);
};

}  // namespace simpad
