#pragma once
// The serial transport: a COM port at 115200 baud, 8 data bits, no parity,
// two stop bits. Every message travels in a frame (wserial_frame.h); a
// transmit thread sends the queued frames one by one and, for a message
// that asks for it, waits for the pad's result notification (81 code):
// "crc" (3) sends the frame again, at most 3 times in all.
#include <atomic>
#include <cstdint>
#include <string>

#include "paddriver/transport/serial/cserial.h"
#include "paddriver/transport/wqueued_protocol.h"
#include "paddriver/transport/serial/wserial_frame.h"

class WSerialProtocol : public WQueuedProtocol, public CSerial {
public:
    // port: the 1-based COM port number. Opens nothing.
    WSerialProtocol(int port, WProtocolListener* listener);
    // Lets the queue drain (at most the reply time-out, 2 s when that is 0),
    // then stops the transmit thread and closes the port.
    ~WSerialProtocol() override;

    void start() override;
    bool isConnected() override;
    void flushQueue() override { flushQueue1(); }
    void queueWakeup() override;
    void sendMessage(const uint8_t* data, int length, int flags) override;
    int getTransportType() override { return TransportSerial; }
    int getPortName(std::string& name) override { return CSerial::getPortName(name); }
    int getInterfacePath(std::string& path) override;
    void holdWakeup() override { CSerial::holdWakeup(); }
    void releaseWakeup() override { CSerial::releaseWakeup(); }
    void beginAcquisition() override { CSerial::beginAcquisition(); }
    void endAcquisition() override { CSerial::endAcquisition(); }

    // The port thread's callbacks.
    void received(const uint8_t* data, unsigned length) override;
    void transmitted(const uint8_t*, unsigned) override {}
    // The pad is gone: the device hears of it as a transport error.
    void lineHungUp() override;
    // What was queued while the line was down is dropped; the device hears
    // of the link as up again.
    void lineBack() override;
    void acquisitionStarted() override { mListener->acquisitionStarted(); }
    void acquisitionStopped() override { mListener->acquisitionStopped(); }

    void processMessage() override;
    void flushQueue1() { clearQueue(); }

private:
    void payloadReceived(const uint8_t* data, size_t length);
    void drainQueue();

    int mPort;
    WSerialFrame::Receiver mReceiver;
    std::atomic<bool> mAwaitingNotification{false};
};
