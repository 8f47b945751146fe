#pragma once
// Output stream over a C stdio stream that the caller opened and keeps:
// close and the destructor only forget it. Failed stdio calls throw IOError
// with the call's errno text; positioning a pipe or terminal throws
// NotImplemented.
#include <cstdint>
#include <cstdio>

#include "foundation/base/non_copyable.h"
#include "foundation/stream/output_stream.h"

namespace de::quorvel::nubex {

class FileOutputStream : public OutputStream, private NonCopyable {
public:
    // A null file throws InvalidArgument.
    explicit FileOutputStream(FILE* file);
    ~FileOutputStream() override;

    // Forgets the file without closing it; later writes throw "no file".
    void close() override;
    // Does nothing without a file.
    void flush() override;
    void seek(int position) override;
    int tell() override;
    void write(const void* data, int length) override;
    void seek64(int64_t position) override;
    int64_t tell64() override;

private:
    // Throws for a position operation without a file.
    void requireFile(const char* operation) const;
    // Throws for the failed position operation, by errno.
    [[noreturn]] static void throwPositionError(const char* operation);

    FILE* mFile;
};

}  // namespace de::quorvel::nubex
