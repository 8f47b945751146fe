/*
 * Checks the cipher's block size, sizes the buffers and XORs data with the counter keystream,
 * keeping position and mark between calls so that the result does not depend on how the data is
 * split.
 */
#include "foundation/crypto/block_cipher_state.h"

#include <string>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

BlockCipherState::BlockCipherState(ISymCrypt* aCipher, int aMode, const char* streamName)
    : cipher(aCipher), blockSize(aCipher->getBlockSize()),
      mode(aMode >= kModeCbc && aMode <= kModeCtrIvAhead ? aMode : kModeEcb)
{
    // A padding length of up to blockSize must fit into one byte.
    if (blockSize < 1 || blockSize > 255) {
        throw InvalidArgument(std::string(streamName) + ": invalid block size");
    }
    input.assign(blockSize, 0);
    output.assign(blockSize, 0);
}

void BlockCipherState::counterWrite(OutputStream& target, const unsigned char* data, int length)
{
    for (int i = 0; i < length; ++i) {
        if (position == 0) {
            cipher->cryptBlock(input.data(), iv.data());
            // Big-endian increment: a byte that wraps to 0 carries into the one before it, so 01
            // ff becomes 02 00.
            for (int k = blockSize - 1; k >= 0 && ++iv[k] == 0; --k) {
            }
        }
        output[position] = static_cast<unsigned char>(input[position] ^ data[i]);
        if (++position == blockSize) {
            // With 16-byte blocks, writes of 5 and then 20 bytes send 5, 11 and 9.
            target.write(output.data() + mark, blockSize - mark);
            position = 0;
            mark = 0;
        }
    }
    if (mark < position) {
        target.write(output.data() + mark, position - mark);
        mark = position;
    }
}

}  // namespace de::quorvel::nubex
