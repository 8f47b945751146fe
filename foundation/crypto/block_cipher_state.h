#pragma once
// State shared by the block-cipher streams: the blocks, the chaining mode and
// the counter-mode keystream, which works the same in both directions.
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
