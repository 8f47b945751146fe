/*
 * Sends queued messages over a serial line and pairs them with the pad's notifications.
 * sendMessage adds a CRC if asked, frames the message and queues it; processMessage takes the
 * messages in order, transmits each one and, for IsWaitAck, sleeps in waitForResult. Received
 * bytes go through mReceiver to payloadReceived, which turns a notification into mAckResult and
 * wakes that wait, and hands other payloads to the listener. The destructor lets the queue drain,
 * then stops the thread, and closes the port last.
 */
#include "paddriver/transport/wserial_protocol.h"

#include <chrono>
#include <exception>

#include "foundation/base/thread.h"
#include "paddriver/transport/wserial_transmit_thread.h"
#include "utility/lprintf.h"

using de::quorvel::nubex::MutexLock;
using de::quorvel::nubex::Thread;

namespace {

// Counts the first transmission as well, so a message is repeated at most twice.
constexpr int kMaxTransmissions = 3;
constexpr int kDelayMs = 80;
constexpr int kPollMs = 10;
// How long the destructor lets the queue drain when the reply time-out is 0.
constexpr long kDrainWithoutLimitMs = 2000;
// First byte of a payload that answers a command; other payloads are reports for the listener.
constexpr uint8_t kNotification = 0x81;
// The result code named "crc" in resultCodeName, the one that leads to a repeat.
constexpr int kCrcResult = 3;

long millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

WSerialProtocol::WSerialProtocol(int port, WProtocolListener* listener)
    : CSerial(115200, 8, 'n', 'n', 20),
      mPort(port),
      mReceiver([this](const uint8_t* data, size_t length) { payloadReceived(data, length); }),
      mListener(listener)
{
}

WSerialProtocol::~WSerialProtocol()
{
    // Without an open port nothing queued could still go out, so there is nothing to wait for.
    if (isConnected()) {
        drainQueue();
    }
    // Comes before both releases, so that the thread sees the stop whichever semaphore it was
    // waiting on.
    mStop = true;
    mQueueSemaphore.release();
    mAckSemaphore.release();  // a wait without limit ends as well
    if (mThread != nullptr) {
        int polls = 0;
        while (mThreadState == 1) {
            Thread::sleep(kPollMs);
            if (++polls % 1000 == 0) {
                lprintf1("%s(): thread still running (%d)\n", "WSerialProtocol::~WSerialProtocol", polls);
            }
        }
        if (polls > 1000) {
            lprintf1("%s(): thread state exited\n", "WSerialProtocol::~WSerialProtocol");
        }
        mThread->join();
        delete mThread;
        mThread = nullptr;
    }
    // Only after the join, because the transmit thread writes to the port until it ends.
    CSerial::close();
    // What did not go out in time is dropped here without a confirmation.
    flushQueue1();
}

void WSerialProtocol::drainQueue()
{
    const int timeout = mListener->getAckTimeout();
    // A reply time-out of 0 means no limit for an answer, but the destructor must end, so 2000 ms
    // apply instead.
    const long limit = timeout != 0 ? timeout : kDrainWithoutLimitMs;
    const auto start = std::chrono::steady_clock::now();
    bool drained = false;
    while (mThreadState == 1) {
        // takeFront removes a message before it is sent, so an empty queue alone would miss the
        // one in hand.
        drained = queueSize() == 0 && !isTransmitting();
        if (drained || millisecondsSince(start) >= limit) {
            break;
        }
        Thread::sleep(kPollMs);
    }
    if (mThreadState == 1 && !drained) {
        lprintf2("%s(): some commands are still queued, terminating after timeout (%ld msecs)\n",
                 "WSerialProtocol::~WSerialProtocol", millisecondsSince(start));
    }
}

void WSerialProtocol::start()
{
    // mPort counts from 1 and open from 0: port 1 is opened as 0.
    if (!CSerial::open(mPort - 1)) {
        return;
    }
    mThread = new WSerialTransmitThread(*this);
    if (!mThread->start()) {
        lprintf1("%s(): cannot start thread\n", "WSerialProtocol::start");
        delete mThread;
        mThread = nullptr;
        return;
    }
    int polls = 0;
    // Returns only once the thread has left state 0; there is no time limit, just a log line every
    // 1000 polls, about 10 s.
    while (mThreadState == 0) {
        Thread::sleep(kPollMs);
        if (++polls % 1000 == 0) {
            lprintf1("%s(): thread not yet ready\n", "WSerialProtocol::start");
        }
    }
}

bool WSerialProtocol::isConnected()
{
    std::string name;
    return CSerial::getPortName(name) == 0;
}

int WSerialProtocol::getInterfacePath(std::string& path)
{
    // A serial port has no interface path; the empty text with result 0 counts as success.
    path.clear();
    return 0;
}

void WSerialProtocol::queueWakeup()
{
    {
        MutexLock lock(mQueueLock);
        try {
            // Carries no bytes: the flag makes processMessage call CSerial::wakeup in place of a
            // transmit.
            mQueue.emplace_back(std::vector<uint8_t>(), std::vector<uint8_t>(), WTVTransmitMessage::IsWakeup);
        } catch (const std::exception&) {
            lprintf1("%s(): caught an exception while accessing the queue\n", "WSerialProtocol::queueWakeup");
        }
    }
    mQueueSemaphore.release();
    // Wakes the line at once on the calling thread as well, without waiting for the marker's turn
    // in the queue.
    CSerial::wakeup();
}

void WSerialProtocol::sendMessage(const uint8_t* data, int length, int flags)
{
    if (mStop || length < 1) {  // an empty message has no report id to confirm
        return;
    }
    // A copy, since the message is sent after the caller has returned and may have reused its
    // buffer.
    std::vector<uint8_t> command(data, data + length);
    if ((flags & WTVTransmitMessage::IsCrc) != 0) {
        const uint16_t crc = crc16(command.data(), command.size());
        // Low byte first: a CRC of 0x1234 is appended as 34 12. The two bytes stay in the command
        // and so show up in its confirmation.
        command.push_back(static_cast<uint8_t>(crc & 0xFF));
        command.push_back(static_cast<uint8_t>(crc >> 8));
    }
    // Has to be built before the command is moved into the queue below.
    std::vector<uint8_t> wire =
        WSerialFrame::encodeData(command.data(), command.size(), (flags & WTVTransmitMessage::IsCrc) != 0);
    {
        MutexLock lock(mQueueLock);
        try {
            mQueue.emplace_back(std::move(wire), std::move(command), flags);
        } catch (const std::exception&) {
            lprintf1("%s(): caught an exception while accessing the queue\n", "WSerialProtocol::sendMessage");
        }
    }
    mQueueSemaphore.release();
}

int WSerialProtocol::queueSize()
{
    MutexLock lock(mQueueLock);
    return static_cast<int>(mQueue.size());
}

void WSerialProtocol::flushQueue1()
{
    MutexLock lock(mQueueLock);
    mQueue.clear();
}

void WSerialProtocol::received(const uint8_t* data, unsigned length)
{
    mReceiver.received(data, length);
}

void WSerialProtocol::payloadReceived(const uint8_t* data, size_t length)
{
    if (data[0] != kNotification) {
        mListener->processMessage(data, static_cast<unsigned>(length));
        return;
    }
    // A notification without a result byte counts as 255, "wrong package", and is not repeated.
    const int code = length >= 2 ? data[1] : 255;
    if (code != 0) {
        lprintf2("%s(): Received Command Notification, result code 0x%x, %s\n", "WSerialProtocol::received", code,
                 resultCodeName(code));
    }
    mAwaitingNotification = false;
    // Only code 3 asks for another transmission. Other codes, errors included, end the wait as
    // AckDone and leave just the log line above. The result is stored before the release, so the
    // woken thread finds it.
    mAckResult = code == kCrcResult ? AckSendAgain : AckDone;
    mAckSemaphore.release();
}

bool WSerialProtocol::takeFront(WTVTransmitMessage& message)
{
    MutexLock lock(mQueueLock);
    try {
        if (mQueue.empty()) {
            return false;
        }
        // Copied before the pop: if the copy throws, the message stays in the queue.
        message = mQueue.front();
        mQueue.pop_front();
        return true;
    } catch (const std::exception&) {
        lprintf1("%s(): caught an exception while accessing the queue\n", "WSerialProtocol::processMessage");
        return false;
    }
}

bool WSerialProtocol::waitForResult(int timeout)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The time already spent is taken off each round: of 1000 ms, a stale wake-up after 400
        // leaves 600. For a timeout of 0, -1 waits without limit.
        const long left = timeout == 0 ? -1 : timeout - millisecondsSince(start);
        if (timeout != 0 && left < 0) {
            return false;
        }
        const bool woken = mAckSemaphore.waitFor(static_cast<int>(left));
        if (mAckResult != AckNone) {
            return true;
        }
        if (!woken || mStop) {
            return false;  // time-out, or a stale release found the transport stopping
        }
    }
}

// Works until the queue is empty or the transport stops, so one call may also handle messages
// queued while it runs.
void WSerialProtocol::processMessage()
{
    WTVTransmitMessage message;
    while (takeFront(message)) {
        const bool waitAck = (message.flags & WTVTransmitMessage::IsWaitAck) != 0;
        const int timeout = mListener->getAckTimeout();
        int attempts = 0;
        bool failed = false;
        for (;;) {
            if (waitAck) {
                // Reset before transmitting: the answer can arrive while the bytes still go out,
                // and a later reset would wipe it.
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
            // Adds one wake marker per transmission behind the messages already queued. Markers
            // lack IsWaitAck, so handling one adds no further marker and the queue still runs
            // empty.
            queueWakeup();
            if (!waitForResult(timeout)) {
                lprintf3("%s(): Waited for Command Notification(0x%x), result %s\n", "WSerialProtocol::processMessage",
                         message.commandData.empty() ? 0 : message.commandData[0], "timeout");
                break;
            }
            // Judged anew after each answer: crc, crc, done ends with failed false after three
            // transmissions, while a third crc ends with failed true.
            failed = mAckResult == AckSendAgain;
            if (!failed || attempts >= kMaxTransmissions || mStop) {
                break;
            }
        }
        if (waitAck) {
            mListener->confirmMessage(message.commandData.data(),
                                      failed ? 1u : static_cast<unsigned>(message.commandData.size()));
        }
        if (failed) {
            dumpBytes(2, "WSerialProtocol::processMessage(): could not send command", message.wireData.data(),
                      static_cast<unsigned>(message.wireData.size()));
        }
        // The pause follows the confirmation, so it holds up the next message and not the
        // listener.
        if ((message.flags & WTVTransmitMessage::IsDelayed) != 0) {
            Thread::sleep(kDelayMs);
        }
        // Checked only after the message is finished, so the one in hand is still confirmed on a
        // stop; the rest stay queued for the destructor to drop.
        if (mStop) {
            return;
        }
    }
}
