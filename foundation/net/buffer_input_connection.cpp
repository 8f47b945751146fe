#include "foundation/net/buffer_input_connection.h"

#include <cstring>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

BufferInputConnection::BufferInputConnection(Connection& connection, size_t bufferSize)
    : mConnection(connection), mBufferSize(bufferSize), mTrickleTimeout(-1), mReadPosition(0), mDataEnd(0)
{
    if (bufferSize == 0) {
        throw InvalidArgument("BufferInputConnection: invalid argument aBufferSize");
    }
}

BufferInputConnection::~BufferInputConnection() = default;

void BufferInputConnection::setTrickleTimeout(int32_t timeoutMs)
{
    if (timeoutMs < -1) {
        throw InvalidArgument("BufferInputConnection::setTrickleTimeout(): invalid argument aTimeout");
    }
    mTrickleTimeout = timeoutMs;
}

// Whatever bytes the receive reports as moved are kept, whatever its result
// (a time-out may deliver some). A success without a byte breaks the
// connection's contract; it counts as the end of the data rather than
// making the callers spin. Called with nothing buffered.
int BufferInputConnection::fill(int32_t timeoutMs)
{
    if (!mBuffer) {
        mBuffer = takeBufferBlock(mBufferSize);
    }
    size_t received = 0;
    const int result = mConnection.recvSomeOctets(mBuffer.get(), mBufferSize, received, timeoutMs);
    mReadPosition = 0;
    mDataEnd = received;
    if (received == 0) {
        giveBack();
    }
    const int filled = result == kIoSuccess && received == 0 ? kIoPeerClosed : result;
    if (filled != kIoSuccess) {
        mLastFailure = filled;
    }
    return filled;
}

int BufferInputConnection::awaitOctet()
{
    while (mReadPosition == mDataEnd) {
        const int result = fill(mTrickleTimeout);
        if (result != kIoSuccess) {
            return result;
        }
    }
    return kIoSuccess;
}

bool BufferInputConnection::receiveArrived()
{
    return hasBuffered() || fill(0) != kIoTimeout;
}

void BufferInputConnection::giveBack()
{
    giveBackBufferBlock(mBuffer, mBufferSize);
    mReadPosition = 0;
    mDataEnd = 0;
}

int BufferInputConnection::recvOctet()
{
    const int result = awaitOctet();
    if (result != kIoSuccess) {
        return -result;
    }
    const int octet = mBuffer[mReadPosition++];
    if (mReadPosition == mDataEnd) {
        giveBack();
    }
    return octet;
}

void BufferInputConnection::take(size_t count)
{
    mReadPosition += count < mDataEnd - mReadPosition ? count : mDataEnd - mReadPosition;
    if (mReadPosition == mDataEnd) {
        giveBack();
    }
}

int BufferInputConnection::recvOctets(void* buffer, size_t length, size_t& lengthDone)
{
    lengthDone = 0;
    if (length == 0) {
        return kIoSuccess;
    }
    if (mReadPosition == mDataEnd && length >= mBufferSize) {
        // Nothing buffered and a buffer's worth wanted: straight into the
        // caller's memory, a copy less and as much as one receive gives.
        // Bytes that came with a failure are delivered now; the failure
        // comes again with the next receive.
        const int result = mConnection.recvSomeOctets(buffer, length, lengthDone, mTrickleTimeout);
        if (lengthDone > 0) {
            return kIoSuccess;
        }
        mLastFailure = result == kIoSuccess ? kIoPeerClosed : result;
        return mLastFailure;
    }
    if (mReadPosition == mDataEnd) {
        const int result = fill(mTrickleTimeout);
        if (result != kIoSuccess) {
            return result;
        }
    }
    const size_t count = length < mDataEnd - mReadPosition ? length : mDataEnd - mReadPosition;
    std::memcpy(buffer, mBuffer.get() + mReadPosition, count);
    mReadPosition += count;
    if (mReadPosition == mDataEnd) {
        giveBack();
    }
    lengthDone = count;
    return kIoSuccess;
}

}  // namespace de::quorvel::nubex
