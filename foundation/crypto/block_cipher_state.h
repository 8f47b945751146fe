#pragma once
// State shared by the block-cipher streams: the blocks, the chaining mode and
// the counter-mode keystream, which works the same in both directions.
#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/crypto/sym_crypt.h"
#include "foundation/stream/output_stream.h"

namespace de::quorvel::nubex {

enum BlockCipherMode {
    kModeEcb = 0,
    kModeCbc = 1,
    kModeCbcIvAhead = 2,
    kModeCtr = 3,
    kModeCtrIvAhead = 4,
};

struct BlockCipherState {
    // Throws InvalidArgument "<streamName>: invalid block size" unless the
    // cipher's block size is 1 to 255. Unknown modes count as ECB.
    BlockCipherState(ISymCrypt* cipher, int mode, const char* streamName);

    bool isCounterMode() const { return mode == kModeCtr || mode == kModeCtrIvAhead; }
    bool isChained() const { return mode == kModeCbc || mode == kModeCbcIvAhead; }
    bool hasIvAhead() const { return mode == kModeCbcIvAhead || mode == kModeCtrIvAhead; }

    // Counter mode: combines the bytes with the keystream and writes every
    // byte to the target before returning.
    void counterWrite(OutputStream& target, const unsigned char* data, int length);

    // Block modes: hands every complete block of the bytes written so far to
    // process, in order, and keeps the rest in input. With holdLast a
    // complete block waits until more bytes follow it (the decrypting side
    // needs the last block at close).
    template <typename Process>
    void feedBlocks(const unsigned char* data, int length, bool holdLast, Process&& process)
    {
        while (length > 0) {
            if (filled == blockSize) {
                process(input.data());
                filled = 0;
            }
            if (filled == 0 && (length > blockSize || (length == blockSize && !holdLast))) {
                process(data);
                data += blockSize;
                length -= blockSize;
                continue;
            }
            const int n = std::min(length, blockSize - filled);
            std::memcpy(input.data() + filled, data, static_cast<size_t>(n));
            filled += n;
            data += n;
            length -= n;
            if (filled == blockSize && !holdLast) {
                process(input.data());
                filled = 0;
            }
        }
    }

    ISymCrypt* cipher;
    int blockSize;
    int mode;
    std::vector<unsigned char> input;   // partial block, or the keystream block
    std::vector<unsigned char> output;  // the last block produced
    std::vector<unsigned char> iv;      // chaining value or counter
    int filled = 0;                     // bytes in input (block modes)
    bool open = true;
    int position = 0;                   // counter modes: bytes of the block done
    int mark = 0;                       // and of those, bytes already written
};

}  // namespace de::quorvel::nubex
