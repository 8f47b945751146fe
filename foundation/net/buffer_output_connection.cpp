/*
 * Collects small writes in one block and hands them to the connection in larger sends. The pending
 * bytes are those from mReadPosition up to mDataEnd: sendOctets appends at the end, and
 * sendPending moves the start past what the connection took. sendOctets sends only once the block
 * is full of pending bytes, so a message has to be finished with flush, which also gives the
 * emptied block back.
 */
#include "foundation/net/buffer_output_connection.h"

#include <cstring>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

BufferOutputConnection::BufferOutputConnection(Connection& connection, size_t bufferSize)
    : mConnection(connection), mBufferSize(bufferSize), mTrickleTimeout(-1), mReadPosition(0), mDataEnd(0)
{
    if (bufferSize == 0) {
        throw InvalidArgument("BufferOutputConnection: aBufferSize");
    }
}

BufferOutputConnection::~BufferOutputConnection() = default;

void BufferOutputConnection::setTrickleTimeout(int32_t timeoutMs)
{
    if (timeoutMs < -1) {
        throw InvalidArgument("BufferOutputConnection::setTrickleTimeout(): invalid argument aTimeout");
    }
    mTrickleTimeout = timeoutMs;
}

// The bytes the connection reports as sent are dropped whatever the result,
// so that a retry never sends them twice. A success that took nothing is
// a passing failure, never an endless loop.
int BufferOutputConnection::sendPending(bool all)
{
    size_t sent = 0;
    const size_t pending = mDataEnd - mReadPosition;
    const unsigned char* start = mBuffer.get() + mReadPosition;
    const int result = all ? mConnection.sendAllOctets(start, pending, sent, mTrickleTimeout)
                           : mConnection.sendSomeOctets(start, pending, sent, mTrickleTimeout);
    // Capped so that mReadPosition cannot pass mDataEnd, whose unsigned difference would then wrap
    // to a huge pending count.
    mReadPosition += sent < pending ? sent : pending;
    if (mReadPosition == mDataEnd) {
        mReadPosition = 0;
        mDataEnd = 0;
    }
    return result == kIoSuccess && sent == 0 ? kIoTransient : result;
}

int BufferOutputConnection::sendOctets(const void* data, size_t length)
{
    // What fits behind the buffered bytes is copied there at once (a head
    // is written in several small pieces).
    if (length != 0 && mBuffer && length <= mBufferSize - mDataEnd) {
        std::memcpy(mBuffer.get() + mDataEnd, data, length);
        mDataEnd += length;
        return kIoSuccess;
    }
    HeldBytes waiting;
    // Decided before the loop shortens length, so the whole of the data is charged, including the
    // part that still fits.
    if (length > mBufferSize - mDataEnd && mConnection.byteBudget() != nullptr) {
        waiting = HeldBytes(mConnection.byteBudget());
        waiting.add(length);
    }
    const unsigned char* rest = static_cast<const unsigned char*>(data);
    if (length > 0 && !mBuffer) {
        mBuffer = takeBufferBlock(mBufferSize);
    }
    while (length > 0) {
        if (mDataEnd - mReadPosition == mBufferSize) {
            const int result = sendPending(false);
            if (result != kIoSuccess) {
                return result;
            }
        }
        // The unsent bytes move to the front when the room behind them is too small. With a buffer
        // of 8 and a send that took 3, bytes 3 to 7 move to 0 to 4, leaving room for 3 more. The
        // two ranges can overlap, hence memmove.
        if (mBufferSize - mDataEnd < length && mReadPosition > 0) {
            std::memmove(mBuffer.get(), mBuffer.get() + mReadPosition, mDataEnd - mReadPosition);
            mDataEnd -= mReadPosition;
            mReadPosition = 0;
        }
        const size_t room = mBufferSize - mDataEnd;
        const size_t count = length < room ? length : room;
        std::memcpy(mBuffer.get() + mDataEnd, rest, count);
        mDataEnd += count;
        rest += count;
        length -= count;
    }
    return kIoSuccess;
}

int BufferOutputConnection::flush(bool all)
{
    // An empty range must not reach sendPending, which turns a success that sent nothing into
    // kIoTransient.
    const int result = mDataEnd == mReadPosition ? kIoSuccess : sendPending(all);
    if (mDataEnd == mReadPosition) {
        giveBackBufferBlock(mBuffer, mBufferSize);
    }
    return result;
}

}  // namespace de::quorvel::nubex
