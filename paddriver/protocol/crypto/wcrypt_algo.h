#pragma once
// The key algorithm a pad device object decrypts its encrypted pen blocks
// with.
#include <cstdint>

namespace WCrypt {

class Algo {
public:
    virtual ~Algo() = default;
    // One 16-byte block; false (out unwritten) while no key is set.
    virtual bool decrypt(const uint8_t* in, uint8_t* out) = 0;
    virtual bool encrypt(const uint8_t* in, uint8_t* out) = 0;
    // Back to the initial state.
    virtual void reset() = 0;
};

}  // namespace WCrypt
