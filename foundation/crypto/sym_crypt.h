#pragma once
// Interface of a single-block symmetric cipher: init with the key, then one
// block at a time. Chaining modes are the business of the block streams.

namespace de::quorvel::nubex {

class ISymCrypt {
public:
    virtual ~ISymCrypt() = default;
    virtual int getKeySize() = 0;
    virtual int getBlockSize() = 0;
    virtual int init(const unsigned char* key) = 0;
    virtual int cryptBlock(unsigned char* out, const unsigned char* in) = 0;
};

}  // namespace de::quorvel::nubex
