#pragma once
// The storage of a buffered connection's buffer, made when bytes come and
// given back when none are left. Each thread keeps the one block it was
// given back last for the next that it makes, so that a kept-alive
// connection's request and answer, made and given back on one thread, cost
// no allocation; a thread holds one block at most, freed when it ends.
#include <cstddef>
#include <memory>

namespace de::quorvel::nubex {

using BufferBlock = std::unique_ptr<unsigned char[]>;

// A block of size bytes: the calling thread's kept one when it has that
// size, else a new one.
BufferBlock takeBufferBlock(size_t size);
// Gives a block of size bytes back (none: nothing): the calling thread keeps
// it when it keeps none, else it is freed. The block is null afterwards.
void giveBackBufferBlock(BufferBlock& block, size_t size);

}  // namespace de::quorvel::nubex
