#pragma once
// The Diffie-Hellman key algorithm of pads without the RSA handshake.
#include <cstdint>

#include "paddriver/protocol/crypto/wcrypt_algo.h"

namespace WCrypt {

// The Diffie-Hellman exchange that pads other than those with the RSA
// handshake offer. The device never completes it (it tells the pad that
// encryption is not supported), so this keeps the exchange's parameters
// and never has a key: decrypt and encrypt always answer false.
class DiffieHellman : public Algo {
public:
    static constexpr int kNumberLength = 16;
    // The protocol's default prime (16 bytes) and base (2 bytes), big-endian.
    static const uint8_t kDefaultPrime[kNumberLength];
    static const uint8_t kDefaultBase[2];

    DiffieHellman();

    bool decrypt(const uint8_t* in, uint8_t* out) override;
    bool encrypt(const uint8_t* in, uint8_t* out) override;
    // The default parameters again.
    void reset() override;

    // Copies both 16-byte numbers; the base's first 2 bytes are its value.
    bool setParameters(const uint8_t* prime, const uint8_t* base);

    const uint8_t* prime() const { return mPrime; }
    const uint8_t* base() const { return mBase; }

private:
    uint8_t mPrime[kNumberLength];
    uint8_t mBase[kNumberLength];
};

}  // namespace WCrypt
