#pragma once
// Interface of the hash functions: init, update as often as needed, final.
#include <cstddef>

namespace de::quorvel::nubex {

class IHashFunc {
public:
    virtual ~IHashFunc() = default;
    virtual int getHashSize() = 0;
    virtual int init() = 0;
    virtual int update(const void* data, size_t length) = 0;
    virtual int final(void* digest, size_t length) = 0;
};

}  // namespace de::quorvel::nubex
