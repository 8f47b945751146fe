/*
 * Carries messages between the queue and the COM port. sendMessage() frames a message and queues
 * it; the transmit thread takes it in processMessage(), hands it to the port and, if asked to,
 * waits for the pad's result. Incoming bytes go the other way on the port thread, through
 * received() and mReceiver to payloadReceived(), which gives reports to the listener and posts
 * results to the waiting transmit thread. So mAckResult links the two threads.
 */
#include "paddriver/transport/serial/wserial_protocol.h"

#include <algorithm>
#include <chrono>

#include "utility/lprintf.h"

namespace {

constexpr int kMaxTransmissions = 3;
// How long the destructor lets the queue drain when the reply time-out is 0.
constexpr long kDrainWithoutLimitMs = 2000;
constexpr uint8_t kNotification = 0x81;
constexpr int kCrcResult = 3;

}  // namespace

WSerialProtocol::WSerialProtocol(int port, WProtocolListener* listener)
    : WQueuedProtocol("WSerialProtocol", listener),
      CSerial(115200, 8, 'n', 'n', 20),
      mPort(port),
      mReceiver([this](const uint8_t* data, size_t length) { payloadReceived(data, length); })
{
}

// The order matters: draining needs the transmit thread and the open port, and that thread writes
// to the port, so it stops before the close. The port is closed in the body, while mReceiver,
// which received() uses, still exists.
WSerialProtocol::~WSerialProtocol()
{
    if (isConnected()) {
        drainQueue();
    }
    stopTransmitThread(true);
    CSerial::close();
    flushQueue1();
}

void WSerialProtocol::drainQueue()
{
    const int timeout = mListener->getAckTimeout();
    const long limit = timeout != 0 ? timeout : kDrainWithoutLimitMs;
    const auto start = std::chrono::steady_clock::now();
    // Both waits share one limit: if the messages take 1500 of 2000 ms, the port gets 500. The
    // result stops at 0 because SerWinThread::waitUntilSent() takes a negative time as no limit.
    const auto left = [&] { return static_cast<int>(std::max(0L, limit - millisecondsSince(start))); };
    bool drained = false;
    // The messages first (the one in hand too: its confirmation may queue
    // another), then the port; a message taken meanwhile may have brought
    // more bytes, so both are looked at again.
    while (transmitThreadRuns() && !drained) {
        if (!waitUntilAllHandled(left()) || !CSerial::waitUntilSent(left())) {
            break;
        }
        drained = queueSize() == 0 && !isTransmitting();
    }
    if (transmitThreadRuns() && !drained) {
        lprintf2("%s(): some commands are still queued, terminating after timeout (%ld msecs)\n",
                 "WSerialProtocol::~WSerialProtocol", millisecondsSince(start));
    }
}

void WSerialProtocol::start()
{
    // open() counts from 0, so COM9 is index 8. If it fails, no transmit thread runs and messages
    // stay in the queue.
    if (!CSerial::open(mPort - 1)) {
        return;
    }
    startTransmitThread();
}

bool WSerialProtocol::isConnected()
{
    std::string name;
    return CSerial::getPortName(name) == 0;
}

int WSerialProtocol::getInterfacePath(std::string& path)
{
    path.clear();
    return 0;
}

void WSerialProtocol::queueWakeup()
{
    // The marker carries no data; processMessage() answers it with another wakeup() when its turn
    // comes, besides the immediate one below.
    enqueue(WTVTransmitMessage({}, {}, WTVTransmitMessage::IsWakeup), "queueWakeup");
    CSerial::wakeup();
}

void WSerialProtocol::sendMessage(const uint8_t* data, int length, int flags)
{
    if (mStop || length < 1) {  // an empty message has no report id to confirm
        return;
    }
    // The CRC becomes part of the command, not just of the frame, so a confirmed 5-byte message
    // reports length 7.
    std::vector<uint8_t> command(data, data + length);
    if ((flags & WTVTransmitMessage::IsCrc) != 0) {
        const uint16_t crc = crc16(command.data(), command.size());
        command.push_back(static_cast<uint8_t>(crc & 0xFF));
        command.push_back(static_cast<uint8_t>(crc >> 8));
    }
    std::vector<uint8_t> wire =
        WSerialFrame::encodeData(command.data(), command.size(), (flags & WTVTransmitMessage::IsCrc) != 0);
    enqueue(WTVTransmitMessage(std::move(wire), std::move(command), flags), "sendMessage");
}

void WSerialProtocol::received(const uint8_t* data, unsigned length)
{
    mReceiver.received(data, length);
}

void WSerialProtocol::lineHungUp()
{
    lprintf2("%s(): the line hung up, the pad is gone\n", "WSerialProtocol::lineHungUp");
    // Comes before the listener is told, so that messages it sends in response are not dropped
    // with the old ones. lineBack() keeps the same order.
    abandonQueue();
    mListener->transportError(WProtocolListener::kPadGone);
}

void WSerialProtocol::lineBack()
{
    abandonQueue();
    mListener->linkChanged(true);
}

void WSerialProtocol::payloadReceived(const uint8_t* data, size_t length)
{
    // Reading data[0] needs no length check, since Receiver hands over no empty payload.
    if (data[0] != kNotification) {
        mListener->processMessage(data, static_cast<unsigned>(length));
        return;
    }
    const int code = length >= 2 ? data[1] : 255;
    if (code != 0) {
        lprintf2("%s(): Received Command Notification, result code 0x%x, %s\n", "WSerialProtocol::received", code,
                 resultCodeName(code));
    }
    mAwaitingNotification = false;
    // Only the CRC code asks for a repetition. Other codes, such as 1, or 255 for a notification
    // without a code, end the message as done.
    postResult(code == kCrcResult ? AckSendAgain : AckDone);
}

void WSerialProtocol::processMessage()
{
    WTVTransmitMessage message;
    uint32_t since = 0;  // the abandonments counted as the message was taken
    while (takeFront(message, &since)) {
        const bool waitAck = (message.flags & WTVTransmitMessage::IsWaitAck) != 0;
        const int timeout = mListener->getAckTimeout();
        int attempts = 0;
        bool failed = false;
        for (;;) {
            if (waitAck) {
                // Must be reset before the bytes go out: the answer can arrive before the wait
                // below begins, and a later reset would erase it.
                mAckResult = AckNone;
                mAwaitingNotification = true;
            }
            if ((message.flags & WTVTransmitMessage::IsWakeup) != 0) {
                CSerial::wakeup();
            } else {
                CSerial::transmit(message.wireData.data(), static_cast<unsigned>(message.wireData.size()));
            }
            ++attempts;
            if (!waitAck) {
                break;
            }
            // While the port is held, a write pass needs a wake request; without one the message
            // could sit in the buffer while its answer is awaited.
            queueWakeup();
            // On a time-out, failed keeps its value from the attempt before: silence after the
            // first transmission confirms the full length, silence after a CRC result confirms 1.
            if (!waitForResult(timeout, since)) {
                lprintf3("%s(): Waited for Command Notification(0x%x), result %s\n", "WSerialProtocol::processMessage",
                         message.commandData.empty() ? 0 : message.commandData[0], "timeout");
                break;
            }
            failed = mAckResult == AckSendAgain;
            // Three CRC results leave failed set at attempts 3; two followed by a success clear
            // it.
            if (!failed || attempts >= kMaxTransmissions || mStop) {
                break;
            }
        }
        if (waitAck) {
            // Length 1 tells the listener of a failure. This runs even once mStop is set, so the
            // message in hand is still confirmed before the thread leaves.
            mListener->confirmMessage(message.commandData.data(),
                                      failed ? 1u : static_cast<unsigned>(message.commandData.size()));
        }
        if (failed) {
            dumpBytes(2, "WSerialProtocol::processMessage(): could not send command", message.wireData.data(),
                      static_cast<unsigned>(message.wireData.size()));
        }
        WTVTransmitMessage::pauseIfDelayed(message.flags);
        if (mStop) {
            return;
        }
    }
}
