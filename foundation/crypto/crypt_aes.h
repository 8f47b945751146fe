#pragma once
// AES (128, 192 or 256 bit keys) over libtomcrypt, one 16-byte block at a
// time, encrypting (direction 0) or decrypting (direction 1).
#include <memory>

#include "foundation/base/non_copyable.h"
#include "foundation/crypto/sym_crypt.h"

namespace de::quorvel::nubex {

class CryptAES : public ISymCrypt, private NonCopyable {
public:
    CryptAES(int direction, int keySize);
    ~CryptAES() override;

    int getKeySize() override;
    int getBlockSize() override { return 16; }
    int init(const unsigned char* key) override;
    // Returns libtomcrypt's status; an error status before init().
    int cryptBlock(unsigned char* out, const unsigned char* in) override;

private:
    struct State;
    std::unique_ptr<State> mState;
};

}  // namespace de::quorvel::nubex
