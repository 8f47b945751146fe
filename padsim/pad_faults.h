#pragma once
// The faults a test can switch on in the simulated pad (--fault knob[=value]).
#include <cstdint>
#include <set>
#include <string>

namespace harvox::padsim {

struct PadFaults {
    std::set<uint8_t> silentIds;  // silent=ID: requests for this report id get no answer
    std::set<uint8_t> shortIds;   // short=ID: the answer report lacks its last byte
    int lateMs = 0;               // late=MS or late=ID:MS: answers come this much later
    int lateId = -1;              // -1: every answer is late
    int naks = 0;                 // nak=N: the next N SETs fail with "crc" (TCP NAK, 81 03)
    int resultCode = 0;           // result=CODE[:N]: the next N SETs fail with CODE
    int resultCount = 0;
    int badCrcs = 0;              // badcrc[=N]: the next N serial frames carry a wrong CRC
    int dropAfter = 0;            // drop[=N]: the TCP link closes after N more requests
    bool neverReady = false;      // neverready: the status is "calculating" for good
    int unplugAfter = 0;          // unplug=N: the USB pad is unplugged after N control requests
    int stalls = 0;               // stall[=N]: the next N USB control requests fail (status 3)
    int keyError = 0;             // keyerror[=STATE]: key generation ends with states 0, 0, STATE
    bool wrongSession = false;    // wrongsession: encrypted pen data carries another session id
    int plaintextLength = 32;     // plaintext=16|48: the wrapped session key's length
    bool emptyChunk = false;      // emptychunk: key chunks are answered with length 0
    int coalesce = 1;             // coalesce=N: N pen reports go out in one write
    int floodPerSecond = 0;       // flood[=N]: N unrequested status reports a second (1000)
    int hushAfter = 0;            // hush=N: after N more image pieces the pad answers nothing
    bool hushed = false;          // the pad answers nothing more (the link stays open)
};

// Applies one knob. False with a text for an unknown knob or a bad value.
bool applyFault(PadFaults& faults, const std::string& knob, std::string& error);

}  // namespace harvox::padsim
