#pragma once
// The serial transport's transmit thread: waits on the queue semaphore and
// runs the transmit step until the transport stops.
#include "foundation/base/thread.h"

class WSerialProtocol;

class WSerialTransmitThread : public de::quorvel::nubex::Thread {
public:
    explicit WSerialTransmitThread(WSerialProtocol& protocol) : mProtocol(protocol) {}
    void run() override;

private:
    WSerialProtocol& mProtocol;
};
