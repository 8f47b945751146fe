#pragma once
// Incremental Base64 encoder (standard alphabet, '=' padding) writing into a
// buffer of its owner. encode() takes as much input as fits; the owner takes
// the output with getOutput() and calls again.
#include <memory>

#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

class Base64Encoder : private NonCopyable {
public:
    // flags: bit 0 text mode (LF encoded as CR LF), bit 1 end lines with CR,
    // bit 2 end lines with LF. lineLength 0 means 76.
    Base64Encoder(char* output, int capacity, int flags, int lineLength);
    ~Base64Encoder();

    int encode(const void* data, int length);
    bool end();
    char* getOutput(int& length);

private:
    struct State;
    int encodeRaw(const unsigned char* data, int length);
    int encodeText(const unsigned char* data, int length);
    bool lineEndDue() const;
    void writeLineEnd();
    void writeGroup();
    int freeBytes() const;

    std::unique_ptr<State> mState;
};

}  // namespace de::quorvel::nubex
