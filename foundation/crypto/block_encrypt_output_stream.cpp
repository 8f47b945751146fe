/*
 * Encrypts the bytes written and, in the block modes, passes each block on as soon as it is
 * complete. Those modes go through feedBlocks() to encryptBlock(), the counter modes through
 * counterWrite(), and both paths call writeIvIfDue() first, so that an IV ahead precedes the
 * ciphertext. Only close() adds the padding block, so the output is complete only after it; the
 * destructor closes a stream that is still open.
 */
#include "foundation/crypto/block_encrypt_output_stream.h"

#include <cstring>

#include "foundation/base/exception.h"
#include "foundation/crypto/block_cipher_state.h"

namespace de::quorvel::nubex {

BlockEncryptOutputStream::BlockEncryptOutputStream(OutputStream* target, ISymCrypt* cipher,
                                                   int mode, const unsigned char* iv)
    : BlockCipherOutputStream(target, cipher, mode, "BlockEncryptOutputStream", "not implemented")
{
    BlockCipherState& s = state();
    if (s.isCounterMode() && iv == nullptr) {
        // This class's destructor does not run after a throw here, so no close() writes to the
        // target.
        throw InvalidArgument("BlockEncryptOutputStream: missing IV");
    }
    if (s.mode != kModeEcb) {
        s.iv.assign(s.blockSize, 0);
        if (iv != nullptr) {
            s.iv.assign(iv, iv + s.blockSize);
        }
    }
    mIvWritten = !s.hasIvAhead();
}

BlockEncryptOutputStream::~BlockEncryptOutputStream()
{
    closeQuietly();
}

void BlockEncryptOutputStream::writeIvIfDue()
{
    // Must come before the first block is processed, since that overwrites the iv to be sent.
    if (!mIvWritten) {
        target().write(state().iv.data(), state().blockSize);
        mIvWritten = true;
    }
}

void BlockEncryptOutputStream::encryptBlock(const unsigned char* block)
{
    BlockCipherState& s = state();
    writeIvIfDue();
    if (s.isChained()) {
        // Large enough for every block size that BlockCipherState accepts.
        unsigned char chained[255];
        for (int i = 0; i < s.blockSize; ++i) {
            chained[i] = static_cast<unsigned char>(block[i] ^ s.iv[i]);
        }
        s.cipher->cryptBlock(s.output.data(), chained);
        s.iv = s.output;
    } else {
        s.cipher->cryptBlock(s.output.data(), block);
    }
    target().write(s.output.data(), s.blockSize);
}

void BlockEncryptOutputStream::write(const void* data, int length)
{
    if (length < 0) {
        throw InvalidArgument("BlockEncryptOutputStream::write(): invalid argument aLen");
    }
    BlockCipherState& s = state();
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (s.isCounterMode()) {
        // Called for length 0 too, so an empty write already sends the IV in mode 4.
        writeIvIfDue();
        s.counterWrite(target(), p, length);
        return;
    }
    s.feedBlocks(p, length, false, [this](const unsigned char* block) { encryptBlock(block); });
}

void BlockEncryptOutputStream::close()
{
    BlockCipherState& s = state();
    if (!s.open) {
        return;
    }
    s.open = false;
    // Needed in mode 4 when nothing was written: the output is then the IV alone.
    writeIvIfDue();
    if (!s.isCounterMode()) {
        // feedBlocks() has passed on the complete blocks, so pad is 1 to blockSize. With 16-byte
        // blocks, 20 bytes of data give 12 bytes of value 12, and 32 bytes give a whole block of
        // value 16.
        int pad = s.blockSize - s.filled;
        std::memset(s.input.data() + s.filled, pad, static_cast<size_t>(pad));
        s.filled = 0;
        encryptBlock(s.input.data());
    }
}

}  // namespace de::quorvel::nubex
