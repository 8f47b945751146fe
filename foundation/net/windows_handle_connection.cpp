/*
 * Moves bytes over a file descriptor with time limits and a way for another thread to break off a
 * wait. The four public transfers lead to transferSome, which tries once at once and falls back to
 * waitSome when nothing can move yet; transferAll repeats transferSome until the whole length is
 * done. waitSome polls the handle together with a wake event, which init creates at the first
 * transfer. A stop is kept both in mStopped and in that event, and it lasts: no method here clears
 * the flag.
 */
#include "foundation/net/windows_handle_connection.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/base/format_to_memory.h"
#include "foundation/base/stopwatch.h"
#include "platform/base/error_numbers.h"
#include "platform/threads/poll_wait.h"

using de::quorvel::nubex::formatString;
using de::quorvel::nubex::kIoError;
using de::quorvel::nubex::kIoStopped;
using de::quorvel::nubex::kIoSuccess;
using de::quorvel::nubex::kIoTimeout;
using de::quorvel::nubex::Stopwatch;

namespace {

const char kWaitSome[] = "WindowsHandleConnection::waitSome";

// An interrupted call (EINTR) counts as nothing moved yet, so it leads to a wait and another try
// instead of an error.
bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// A peer that closed its end: the broken pipe, which is not logged.
bool peerGone(long moved, int error)
{
    return moved == 0 || error == EPIPE || error == ECONNRESET;
}

}  // namespace

WindowsHandleConnection::WindowsHandleConnection(Logger* logger, int handle, bool ownsHandle)
    : mLogger(logger), mHandle(handle), mOwnsHandle(ownsHandle), mStopEvent(-1), mStopped(false)
{
}

WindowsHandleConnection::~WindowsHandleConnection()
{
    close();
}

// init calls this with mEventLock held, so a logger must not call stop or close on the same
// connection: the mutex is not recursive. Callers read errno before the call, since logging may
// change it.
void WindowsHandleConnection::logError(const char* where, const char* call, unsigned long error)
{
    if (mLogger != nullptr) {
        mLogger->log(formatString("%s: %s: error %d", where, call, static_cast<int>(error)).c_str());
    }
}

int WindowsHandleConnection::init()
{
    std::lock_guard<std::mutex> hold(mEventLock);
    if (mStopEvent < 0) {
        mStopEvent = harvox::platform::createWakeEvent();
        if (mStopEvent < 0) {
            logError("WindowsHandleConnection::init", "CreateEvent()", harvox::platform::errorFromErrno(errno));
            return kIoError;
        }
        // A stop that came before the event existed could only set the flag. Signalling the new
        // event here makes a later wait end for it too.
        if (mStopped.load()) {
            harvox::platform::signalWakeEvent(mStopEvent);
        }
    }
    return kIoSuccess;
}

// One non-blocking read or write: the count moved, 0 at the end of the data,
// -1 with errno.
long WindowsHandleConnection::moveOnce(Direction direction, void* buffer, size_t length)
{
    if (direction == Direction::kReceive) {
        return read(mHandle, buffer, length);
    }
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that would end the process.
    // A pipe or a file is no socket and fails with ENOTSOCK, hence the plain write. The read above
    // has no such flag: it returns at once on an empty socket or pipe only if the handle is
    // O_NONBLOCK.
    const long sent = send(mHandle, buffer, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    return (sent < 0 && errno == ENOTSOCK) ? write(mHandle, buffer, length) : sent;
}

int WindowsHandleConnection::transferSome(Direction direction, void* buffer, size_t length, size_t& lengthDone,
                                          int32_t timeoutMs)
{
    lengthDone = 0;
    if (length == 0) {
        return kIoSuccess;
    }
    if (init() != kIoSuccess) {
        return kIoError;
    }
    // Checked before the first try, so a stopped connection gives kIoStopped even when data is
    // ready. A transfer of length 0 has already succeeded above.
    if (mStopped.load()) {
        return kIoStopped;
    }
    const long moved = moveOnce(direction, buffer, length);
    if (moved > 0) {
        lengthDone = static_cast<size_t>(moved);
        return kIoSuccess;
    }
    if (moved < 0 && wouldBlock(errno)) {
        return waitSome(direction, buffer, length, lengthDone, timeoutMs);
    }
    // Reached when the first try fails for good. Unlike waitSome, this path logs a closed peer as
    // well; a count of 0 sets no errno, so the broken pipe code is supplied for it.
    const bool receiving = direction == Direction::kReceive;
    logError(receiving ? "WindowsHandleConnection::recvSomeOctets" : "WindowsHandleConnection::sendSomeOctets",
             receiving ? "ReadFile()" : "WriteFile()",
             moved == 0 ? HX_ERROR_BROKEN_PIPE : harvox::platform::errorFromErrno(errno));
    return kIoError;
}

int WindowsHandleConnection::waitSome(Direction direction, void* buffer, size_t length, size_t& lengthDone,
                                      int32_t timeoutMs)
{
    Stopwatch clock(true);
    harvox::platform::WaitItem items[] = {
        {mStopEvent, harvox::platform::kWaitReadable, 0},
        {mHandle,
         static_cast<short>(direction == Direction::kReceive ? harvox::platform::kWaitReadable
                                                             : harvox::platform::kWaitWritable),
         0}};
    for (;;) {
        const int32_t remaining =
            timeoutMs < 0 ? -1 : (clock.getElapsed() >= timeoutMs ? 0 : timeoutMs - clock.getElapsed());
        const int ready = harvox::platform::waitForAny(items, 2, remaining);
        if (ready < 0) {
            logError(kWaitSome, "WaitForMultipleObjects()", harvox::platform::errorFromErrno(errno));
            return kIoError;
        }
        // The stop event is looked at first, so a stop wins over a handle that became ready in the
        // same wait.
        if (items[0].found != 0) {
            return kIoStopped;
        }
        // The outcome of the transfer: bytes that came with the time-out
        // still count.
        const long moved = moveOnce(direction, buffer, length);
        const int error = errno;
        if (moved > 0) {
            lengthDone = static_cast<size_t>(moved);
            return kIoSuccess;
        }
        if (moved < 0 && wouldBlock(error)) {
            // ready is 0 when the wait ran out. The try above was then the last one; after any
            // other wake-up without progress the loop waits again for the time that is left.
            if (ready == 0) {
                return kIoTimeout;
            }
            continue;
        }
        if (!peerGone(moved, error)) {
            logError(kWaitSome, "GetOverlappedResult()", harvox::platform::errorFromErrno(error));
        }
        return kIoError;
    }
}

int WindowsHandleConnection::transferAll(Direction direction, void* buffer, size_t length, size_t& lengthDone,
                                         int32_t timeoutMs)
{
    lengthDone = 0;
    if (length == 0) {
        return kIoSuccess;
    }
    Stopwatch clock(timeoutMs != -1);
    char* bytes = static_cast<char*>(buffer);
    // The time limit covers the whole transfer: of 100 ms with 30 gone, the next part gets 70.
    // Each success moves at least one byte, so the loop advances.
    for (;;) {
        const int32_t remaining =
            timeoutMs == -1 ? -1 : (clock.getElapsed() >= timeoutMs ? 0 : timeoutMs - clock.getElapsed());
        size_t done = 0;
        const int result = transferSome(direction, bytes + lengthDone, length - lengthDone, done, remaining);
        // Added before the result is judged, so a caller learns from lengthDone how much moved
        // even on a time-out, stop or error. With 3 of 8 bytes received at the limit, it gets
        // kIoTimeout and 3.
        lengthDone += done;
        if (lengthDone == length) {
            return kIoSuccess;
        }
        if (result != kIoSuccess) {
            return result;
        }
        if (timeoutMs != -1 && clock.getElapsed() > timeoutMs) {
            return kIoTimeout;
        }
    }
}

int WindowsHandleConnection::recvSomeOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs)
{
    return transferSome(Direction::kReceive, buffer, length, lengthDone, timeoutMs);
}

int WindowsHandleConnection::recvAllOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs)
{
    return transferAll(Direction::kReceive, buffer, length, lengthDone, timeoutMs);
}

int WindowsHandleConnection::sendSomeOctets(const void* buffer, size_t length, size_t& lengthDone,
                                            int32_t timeoutMs)
{
    // Casting const away is harmless here, as moveOnce only reads from the buffer when sending.
    return transferSome(Direction::kSend, const_cast<void*>(buffer), length, lengthDone, timeoutMs);
}

int WindowsHandleConnection::sendAllOctets(const void* buffer, size_t length, size_t& lengthDone,
                                           int32_t timeoutMs)
{
    return transferAll(Direction::kSend, const_cast<void*>(buffer), length, lengthDone, timeoutMs);
}

int WindowsHandleConnection::close()
{
    // A borrowed handle stays open and stays in mHandle. An owned one becomes -1, so a second
    // close, such as the destructor's, does not close a number that may have been reused.
    if (mHandle >= 0 && mOwnsHandle) {
        ::close(mHandle);
        mHandle = -1;
    }
    std::lock_guard<std::mutex> hold(mEventLock);
    harvox::platform::closeWakeEvent(mStopEvent);
    mStopEvent = -1;
    return kIoSuccess;
}

void WindowsHandleConnection::stop()
{
    // The flag is set before the lock is taken, so no order loses the stop: if init ran first, the
    // event exists and is signalled below; if init comes later, it finds the flag set and signals
    // the event itself.
    mStopped.store(true);
    std::lock_guard<std::mutex> hold(mEventLock);
    if (mStopEvent >= 0) {
        harvox::platform::signalWakeEvent(mStopEvent);
    }
}

bool WindowsHandleConnection::endSending()
{
    // shutdown works on sockets alone, so a file or an ordinary pipe gives false and leaves
    // mSendingEnded as it was.
    if (mHandle < 0 || shutdown(mHandle, SHUT_WR) != 0) {
        return false;
    }
    mSendingEnded.store(true);
    return true;
}
