/*
 * Holds a prime and a base as fixed 16-byte arrays, filled with defaults on construction and
 * replaced together by setParameters, until reset restores them.
 */
#include <cstring>

#include "paddriver/protocol/crypto/wcrypt_dh.h"

namespace WCrypt {

const uint8_t DiffieHellman::kDefaultPrime[kNumberLength] = {0x5B, 0xE7, 0xEE, 0x4C, 0x74, 0x24, 0x20, 0x3F,
                                                              0xD4, 0x57, 0x60, 0xB0, 0xDF, 0x73, 0x28, 0xBA};
const uint8_t DiffieHellman::kDefaultBase[2] = {0x07, 0x00};

DiffieHellman::DiffieHellman()
{
    reset();
}

bool DiffieHellman::decrypt(const uint8_t*, uint8_t*)
{
    return false;  // no key: the exchange is never completed
}

bool DiffieHellman::encrypt(const uint8_t*, uint8_t*)
{
    return false;
}

void DiffieHellman::reset()
{
    std::memcpy(mPrime, kDefaultPrime, sizeof mPrime);
    // The default base fills only 2 of 16 bytes; clearing first removes the tail of an earlier
    // setParameters.
    std::memset(mBase, 0, sizeof mBase);
    std::memcpy(mBase, kDefaultBase, sizeof kDefaultBase);
}

bool DiffieHellman::setParameters(const uint8_t* prime, const uint8_t* base)
{
    // Checked before either copy, so a refusal leaves both numbers unchanged.
    if (prime == nullptr || base == nullptr) {
        return false;
    }
    std::memcpy(mPrime, prime, sizeof mPrime);
    std::memcpy(mBase, base, sizeof mBase);
    return true;
}

}  // namespace WCrypt
