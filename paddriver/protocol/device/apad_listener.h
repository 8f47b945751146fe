#pragma once
// What a pad device object hands upward: pen packets and status changes.
// The driver's Wintab emulation implements it; the slots keep their order.
#include <cstdint>

#include "paddriver/abi/wintab_abi.h"

class APadListener {
public:
    virtual ~APadListener() = default;
    virtual void screenEvent(int32_t x, int32_t y, int32_t pressure, int32_t serial, int32_t time) = 0;
    // One pen sample: time 0xFFFFFFFF (none), sequence number, cursor 0,
    // pen status bits, x and y in pad units, pressure.
    virtual void tabletEvent(const HX_WINTAB_PACKET* packet) = 0;
    virtual void pointEvent(int32_t x, int32_t y, int32_t pressure, int32_t serial, int32_t time) = 0;
    // what 1: a transport error (detail its code); what 1024: a failure of
    // the device object (detail -5, -8, -11, -20, -24).
    virtual void SendStatusUpdate(int32_t what, int32_t detail) = 0;
};
