/*
 * Collects partial deliveries in one buffer and hands out the packet once its last chunk brings it
 * to the announced total. A delivery that is already whole skips the buffer and comes back as the
 * caller's own pointer. Broken sequences end in drop, after which chunks are refused until a new
 * start.
 */
#include "vcclient/chunk_assembler.h"

#include "vcclient/channel_abi.h"
#include "vcclient/trace.h"

namespace zerr {

bool ChunkAssembler::add(const uint8_t* data, uint32_t length, uint32_t totalLength, uint32_t flags,
                         const uint8_t** packet, size_t* size)
{
    if ((flags & CHANNEL_FLAG_ONLY) == CHANNEL_FLAG_ONLY) {
        reset();
        *packet = data;
        *size = length;
        return true;
    }
    if ((flags & CHANNEL_FLAG_FIRST) != 0) {
        reset();
        if (totalLength > mLimit) {
            return drop("too long");
        }
        mTotal = totalLength;
        mCollecting = true;
    } else if (!mCollecting) {
        return drop("without its start");
    }
    // The buffer never exceeds mTotal, so the subtraction cannot wrap: with 10 announced and 8
    // held, a 3-byte chunk is dropped.
    if (length > mTotal - mBuffer.size()) {
        return drop("longer than announced");
    }
    mBuffer.insert(mBuffer.end(), data, data + length);
    if ((flags & CHANNEL_FLAG_LAST) == 0) {
        return false;
    }
    mCollecting = false;
    if (mBuffer.size() != mTotal) {
        return drop("shorter than announced");
    }
    *packet = mBuffer.data();
    *size = mBuffer.size();
    return true;
}

void ChunkAssembler::reset()
{
    mBuffer.clear();
    mTotal = 0;
    mCollecting = false;
}

bool ChunkAssembler::drop(const char* why)
{
    trace(1, "received data %s, dropped", why);
    // Swapping gives the memory back, while clear() in reset keeps it for the next packet.
    std::vector<uint8_t>().swap(mBuffer);
    mTotal = 0;
    mCollecting = false;
    return false;
}

}  // namespace zerr
