#pragma once
// Filter stream that encrypts what is written to it with a block cipher in
// one of five modes (ECB, CBC, CBC with the IV ahead, CTR, CTR with the IV
// ahead; see BlockCipherMode) and writes the result to its target. The
// cipher must be set up for encryption; it is not owned and must outlive the
// stream. close() adds the padding of the block modes; the target is neither
// flushed nor closed.
#include "foundation/crypto/block_cipher_output_stream.h"

namespace de::quorvel::nubex {

class BlockEncryptOutputStream : public BlockCipherOutputStream {
public:
    // iv: block-size bytes or null (zeros for CBC; required for CTR).
    BlockEncryptOutputStream(OutputStream* target, ISymCrypt* cipher, int mode,
                             const unsigned char* iv);
    // Performs close if still open; a failure there is dropped.
    ~BlockEncryptOutputStream() override;

    void close() override;
    void write(const void* data, int length) override;

private:
    void writeIvIfDue();
    void encryptBlock(const unsigned char* block);

    bool mIvWritten;
};

}  // namespace de::quorvel::nubex
