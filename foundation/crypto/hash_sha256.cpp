/*
 * Computes SHA-256 with libtomcrypt, passing long input on in bounded pieces and fitting the
 * digest to the caller's buffer.
 */
#include "foundation/crypto/hash_sha256.h"

#include <tomcrypt.h>

#include <algorithm>
#include <cstring>

namespace de::quorvel::nubex {

namespace {
const size_t kChunk = 16384;
const size_t kDigestSize = 32;
}  // namespace

struct HashSHA256::State {
    hash_state md;
};

HashSHA256::HashSHA256() : mState(new State()) {}

HashSHA256::~HashSHA256() = default;

int HashSHA256::init()
{
    return sha256_init(&mState->md);
}

int HashSHA256::update(const void* data, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // A length of exactly 16384 skips the loop, and the call after it takes the last 1 to 16384
    // bytes, or none for an empty update.
    while (length > kChunk) {
        sha256_process(&mState->md, p, kChunk);
        p += kChunk;
        length -= kChunk;
    }
    return sha256_process(&mState->md, p, length);
}

int HashSHA256::final(void* digest, size_t length)
{
    if (length == 0) {
        return CRYPT_INVALID_ARG;
    }
    if (length >= kDigestSize) {
        return sha256_done(&mState->md, static_cast<unsigned char*>(digest));
    }
    // sha256_done writes all 32 bytes, so a shorter buffer gets its part by way of scratch.
    unsigned char scratch[kDigestSize];
    int rc = sha256_done(&mState->md, scratch);
    std::memcpy(digest, scratch, std::min(length, kDigestSize));
    return rc;
}

}  // namespace de::quorvel::nubex
