/*
 * Decrypts the bytes written and passes the plaintext on. write() first takes any IV ahead from
 * the data, then uses counterWrite(), or feedBlocks() with the last complete block held back,
 * because only close() knows that this block carries the padding. The state's iv holds the
 * previous ciphertext block in the chained modes and the counter in the counter modes.
 */
#include "foundation/crypto/block_decrypt_output_stream.h"

#include <algorithm>
#include <cstring>

#include "foundation/base/exception.h"
#include "foundation/crypto/block_cipher_state.h"

namespace de::quorvel::nubex {

BlockDecryptOutputStream::BlockDecryptOutputStream(OutputStream* target, ISymCrypt* cipher,
                                                   int mode, const unsigned char* iv)
    : BlockCipherOutputStream(target, cipher, mode, "BlockDecryptOutputStream", "not imlemented")
{
    BlockCipherState& s = state();
    if (s.hasIvAhead() && iv != nullptr) {
        throw InvalidArgument("BlockDecryptOutputStream: IV provided");
    }
    s.iv.assign(s.blockSize, 0);
    if (iv != nullptr && s.mode != kModeEcb) {
        s.iv.assign(iv, iv + s.blockSize);
    }
    // A full count means that no IV is awaited, so write() takes none from the data.
    mIvFilled = s.hasIvAhead() ? 0 : s.blockSize;
}

BlockDecryptOutputStream::~BlockDecryptOutputStream()
{
    closeQuietly();
}

void BlockDecryptOutputStream::decryptBlock(const unsigned char* block)
{
    BlockCipherState& s = state();
    s.cipher->cryptBlock(s.output.data(), block);
    if (s.isChained()) {
        for (int i = 0; i < s.blockSize; ++i) {
            s.output[i] ^= s.iv[i];
        }
        // The next block is XORed with this ciphertext, so iv may change only after the XOR above.
        s.iv.assign(block, block + s.blockSize);
    }
}

void BlockDecryptOutputStream::write(const void* data, int length)
{
    if (length < 0) {
        throw InvalidArgument("BlockDecryptOutputStream::write() invalid argument aLen");
    }
    BlockCipherState& s = state();
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // The IV may arrive in pieces: with 16-byte blocks, writes of 5 and 20 bytes give it 5 and 11
    // and leave 9 as ciphertext.
    int ivBytes = std::min(length, s.blockSize - mIvFilled);
    if (ivBytes > 0) {
        std::memcpy(s.iv.data() + mIvFilled, p, static_cast<size_t>(ivBytes));
        mIvFilled += ivBytes;
        p += ivBytes;
        length -= ivBytes;
    }
    if (s.isCounterMode()) {
        s.counterWrite(target(), p, length);
        return;
    }
    s.feedBlocks(p, length, true, [this, &s](const unsigned char* block) {
        decryptBlock(block);
        target().write(s.output.data(), s.blockSize);
    });
}

void BlockDecryptOutputStream::close()
{
    BlockCipherState& s = state();
    if (!s.open) {
        return;
    }
    // Cleared before the checks, so that a close() after a failed one, such as the destructor's,
    // does nothing.
    s.open = false;
    if (s.isCounterMode()) {
        return;
    }
    // With 16-byte blocks, 32 bytes leave the second block waiting here, 20 bytes leave 4, and no
    // data leaves 0.
    if (s.filled != s.blockSize) {
        throw Eof("BlockDecryptOutputStream::close(): partial block");
    }
    s.filled = 0;
    decryptBlock(s.input.data());
    int pad = s.output[s.blockSize - 1];
    // Earlier blocks have reached the target by now; of this one nothing has.
    if (pad == 0 || pad > s.blockSize) {
        throw BadPadding("BlockDecryptOutputStream::close(): bad padding");
    }
    target().write(s.output.data(), s.blockSize - pad);
}

}  // namespace de::quorvel::nubex
