/*
 * Passes blocks between callers and a one-block slot per thread, which needs no lock because each
 * thread uses its own.
 */
#include "foundation/net/buffer_storage.h"

namespace de::quorvel::nubex {

namespace {

struct KeptBlock {
    BufferBlock block;
    size_t size = 0;
};

thread_local KeptBlock tKept;

}  // namespace

BufferBlock takeBufferBlock(size_t size)
{
    if (tKept.block && tKept.size == size) {
        // The move leaves tKept.block null, so the slot can keep the next block given back.
        return std::move(tKept.block);
    }
    return BufferBlock(new unsigned char[size]);
}

void giveBackBufferBlock(BufferBlock& block, size_t size)
{
    if (!block) {
        return;
    }
    if (!tKept.block) {
        tKept.block = std::move(block);
        tKept.size = size;
        return;
    }
    block.reset();
}

}  // namespace de::quorvel::nubex
