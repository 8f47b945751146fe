#pragma once
// A Connection over two C stdio streams: requests are read from one (a
// request file) and answers written to the other (standard output). The
// time-outs are ignored and stop does nothing. The streams' error and
// end-of-file indicators are sticky: once set, receives give 2 or 5 and sends
// 2 for good.
#include <cstdio>

#include "foundation/base/non_copyable.h"
#include "foundation/net/connection.h"

class FileConnection : public de::quorvel::nubex::Connection, private de::quorvel::nubex::NonCopyable {
public:
    // ownsFiles: close and the destructor close both streams.
    FileConnection(FILE* input, FILE* output, bool ownsFiles);
    ~FileConnection() override;

    // 5 when nothing was read, 2 on a read error.
    int recvSomeOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override;
    // 5 when the input ends first; lengthDone holds what was read.
    int recvAllOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override;
    int sendSomeOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override;
    int sendAllOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override;
    int close() override;
    void stop() override;

private:
    FILE* mInput;
    FILE* mOutput;
    bool mOwnsFiles;
};
