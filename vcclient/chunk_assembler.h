#pragma once
// Joins the chunks of one channel write that the remote-desktop client may
// deliver in parts (flags FIRST 0x01 and LAST 0x02; a delivery with both is
// a whole packet) up to the total length it announces. Totals above the
// limit, chunks without a FIRST before them and chunks that overrun the
// total drop the packet with a level-1 line.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zerr {

class ChunkAssembler {
public:
    explicit ChunkAssembler(size_t limit) : mLimit(limit) {}

    // Takes one delivery; true when a whole packet is ready in *packet and
    // *size (valid until the next call).
    bool add(const uint8_t* data, uint32_t length, uint32_t totalLength, uint32_t flags, const uint8_t** packet,
             size_t* size);
    void reset();

private:
    bool drop(const char* why);

    size_t mLimit;
    std::vector<uint8_t> mBuffer;
    size_t mTotal = 0;
    bool mCollecting = false;
};

}  // namespace zerr
