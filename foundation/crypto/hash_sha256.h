#pragma once
// SHA-256 over libtomcrypt. init() must come before the first update().
#include <memory>

#include "foundation/base/non_copyable.h"
#include "foundation/crypto/hash_func.h"

namespace de::quorvel::nubex {

class HashSHA256 : public IHashFunc, private NonCopyable {
public:
    HashSHA256();
    ~HashSHA256() override;

    int getHashSize() override { return 32; }
    int init() override;
    int update(const void* data, size_t length) override;
    // Writes min(length, 32) bytes of the digest; a length of 0 writes
    // nothing and returns CRYPT_INVALID_ARG.
    int final(void* digest, size_t length) override;

private:
    struct State;
    std::unique_ptr<State> mState;
};

}  // namespace de::quorvel::nubex
