#pragma once
// Filter stream that decrypts what is written to it (the counterpart of
// BlockEncryptOutputStream, same modes) and writes the plaintext to its
// target. Block modes hold the last block back until close(), which checks
// and removes the padding. Counter modes need a cipher set up for
// encryption, the block modes one set up for decryption. The cipher is not
// owned; the target is neither flushed nor closed.
#include "foundation/crypto/block_cipher_output_stream.h"

namespace de::quorvel::nubex {

class BlockDecryptOutputStream : public BlockCipherOutputStream {
public:
    // iv: block-size bytes or null (zeros); must be null in the modes that
    // carry the IV ahead of the data.
    BlockDecryptOutputStream(OutputStream* target, ISymCrypt* cipher, int mode,
                             const unsigned char* iv);
    // Performs close if still open; a failure there (Eof, BadPadding or an
    // error of the target) is dropped.
    ~BlockDecryptOutputStream() override;

    // Throws Eof for a partial last block and BadPadding for a bad one.
    void close() override;
    void write(const void* data, int length) override;

private:
    void decryptBlock(const unsigned char* block);

    int mIvFilled;
};

}  // namespace de::quorvel::nubex
