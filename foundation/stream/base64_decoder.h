#pragma once
// Incremental Base64 decoder (standard alphabet, '=' padding) writing into a
// buffer of its owner. States: 0 ok, 1 incomplete group, 2 after padding,
// 3 closed, 4 error.
#include <memory>

#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

class Base64Decoder : private NonCopyable {
public:
    // flags: bit 0 text mode (CR LF decoded as LF), bit 1 skip characters
    // outside the alphabet instead of failing.
    Base64Decoder(char* output, int capacity, int flags);
    ~Base64Decoder();

    int decode(const char* text, int length);
    bool end();
    char* getOutput(int& length);
    int getState() const;

private:
    struct State;
    bool writeGroup();
    bool append(const unsigned char* bytes, int count);

    std::unique_ptr<State> mState;
};

}  // namespace de::quorvel::nubex
