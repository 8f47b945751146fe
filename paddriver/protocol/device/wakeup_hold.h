#pragma once
// A hold on the transport's wakeups (the serial transport keeps what is
// queued meanwhile and sends it together when the hold ends), taken by one
// scope and given back when that scope ends, on every path out of it (a
// return, a report that throws), or earlier by release().
//
// It reaches the transport through the device's slot, not a copy of the
// pointer: an error reset may put a new transport there while the hold
// lasts (the old one's hold went with it), and the release goes to the
// transport of that moment, if any.
#include <memory>

#include "paddriver/transport/wprotocol.h"

class WakeupHold {
public:
    explicit WakeupHold(const std::unique_ptr<WProtocol>& transport) : mTransport(&transport)
    {
        transport->holdWakeup();
    }
    ~WakeupHold() { release(); }
    WakeupHold(const WakeupHold&) = delete;
    WakeupHold& operator=(const WakeupHold&) = delete;

    // Ends the hold before the scope does; the scope's end then does nothing.
    void release()
    {
        if (mTransport != nullptr && *mTransport != nullptr) {
            (*mTransport)->releaseWakeup();
        }
        mTransport = nullptr;
    }

private:
    const std::unique_ptr<WProtocol>* mTransport;
};
