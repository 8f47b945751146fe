#pragma once
// The transport between the pad device object and a pad: WProtocol carries
// messages to the pad (a SET message is a report id and its payload, a GET
// message is 0x80 and the id asked for) and hands what comes back to a
// WProtocolListener on the carrier's thread.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/counting_semaphore.h"
#include "foundation/base/mutex.h"
#include "paddriver/vocabulary/pad_vocabulary.h"

// What a transport hands to the pad device object.
class WProtocolListener {
public:
    // The transport error of a pad that went away (unplugged, connection
    // lost, line hung up).
    static constexpr int kPadGone = padvocab::kPadGone;

    virtual ~WProtocolListener() = default;
    // Parses the report bytes at data; the count consumed (at most length),
    // below 1 when nothing could be taken.
    virtual int processMessage(const uint8_t* data, unsigned length) = 0;
    // One message that asked for it is finished: the whole message after
    // success, length 1 after a failure. The result is ignored.
    virtual int confirmMessage(const uint8_t* data, unsigned length) = 0;
    // Milliseconds to wait for the pad's answer; 0 waits without limit.
    virtual int getAckTimeout() = 0;
    // The connection has been idle: ask the pad for its status.
    virtual void requestStatus() = 0;
    // A carrier error (kPadGone: the pad went away).
    virtual void transportError(int code) = 0;
    // The link to a pad that went away (kPadGone) is up again (up), or down
    // again before the pad said anything: the same loss, no new error.
    virtual void linkChanged(bool up) { (void)up; }
    virtual void acquisitionStarted() = 0;
    virtual void acquisitionStopped() = 0;
};

// One queued message.
class WTVTransmitMessage {
public:
    // Flags of WProtocol::sendMessage; several may be combined.
    enum {
        IsDelayed = 0x01,     // pause kDelayMs after the message was handled
        IsWaitAck = 0x02,     // wait for the answer, then confirmMessage
        IsGetFeature = 0x04,  // a GET request (first byte 0x80)
        IsCrc = 0x08,         // serial: a CRC-16 follows the message
        IsWakeup = 0x10,      // serial: a wake marker without data
    };

    // The pause after a message with IsDelayed, before the next one.
    static constexpr int kDelayMs = 80;
    // A fixed pause of kDelayMs when the flags have IsDelayed: the pad needs
    // the time after such a message; nothing is waited for.
    static void pauseIfDelayed(int flags);

    WTVTransmitMessage() = default;
    WTVTransmitMessage(std::vector<uint8_t> wire, std::vector<uint8_t> command, int flags)
        : wireData(std::move(wire)), commandData(std::move(command)), flags(flags)
    {
    }
    virtual ~WTVTransmitMessage() = default;
    WTVTransmitMessage(const WTVTransmitMessage&) = default;
    WTVTransmitMessage& operator=(const WTVTransmitMessage&) = default;

    std::vector<uint8_t> wireData;     // what goes to the carrier
    std::vector<uint8_t> commandData;  // the message as sent (serial: with its CRC)
    int flags = 0;
};

class WProtocol {
public:
    // Transport types of getTransportType.
    enum { TransportUsb = 0, TransportSerial = 1, TransportNetwork = 2 };

    WProtocol() = default;
    virtual ~WProtocol() = default;
    WProtocol(const WProtocol&) = delete;
    WProtocol& operator=(const WProtocol&) = delete;

    virtual void start() = 0;
    virtual bool isConnected() = 0;
    // Drops every queued message unconfirmed.
    virtual void flushQueue() = 0;
    // The pad is gone: drops every queued message unconfirmed and ends the
    // wait for the answer in flight now, as a failure that is not sent
    // again. A transport without a queue has nothing to drop.
    virtual void abandonQueue() {}
    virtual void queueWakeup() {}
    virtual void sendMessage(const uint8_t* data, int length, int flags) = 0;
    virtual void sendBulk(uint8_t reportId, const uint8_t* data, int length);
    virtual void setCompressedTransfer(bool compressed) { mCompressedTransfer = compressed; }
    virtual bool getCompressedTransfer() { return mCompressedTransfer; }
    virtual void setChunkSize(int size) { mChunkSize = size; }
    virtual int getChunkSize() { return mChunkSize; }
    virtual int getTransportType() = 0;
    virtual int getPortName(std::string& name) = 0;
    virtual int getInterfacePath(std::string& path) = 0;
    virtual int queueSize() = 0;
    // Waits until the queue is empty (true), at most timeoutMs (below 0:
    // without limit). A transport without a queue has it empty at once.
    virtual bool waitUntilQueueEmpty(int timeoutMs)
    {
        (void)timeoutMs;
        return queueSize() == 0;
    }
    virtual bool supportsBulk() { return false; }
    virtual void holdWakeup() {}
    virtual void releaseWakeup() {}
    virtual void beginAcquisition() = 0;
    virtual void endAcquisition() = 0;

protected:
    de::quorvel::nubex::Mutex mQueueLock;
    // Released once per queued message and once at shutdown.
    de::quorvel::nubex::CountingSemaphore mQueueSemaphore;

private:
    bool mCompressedTransfer = false;
    int mChunkSize = 256;
};

// "OK", "wrong command", "wrong state", "crc", ... for a pad's result code.
const char* resultCodeName(int code);
// "ready", "wait for image", "capturing", "calculating", "unknown state".
const char* padStateName(int state);

// One log line at the level: the label, " - ", "%d bytes: " and " %02x" per byte.
void dumpBytes(int level, const char* label, const uint8_t* data, unsigned length);
