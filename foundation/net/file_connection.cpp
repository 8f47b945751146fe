/*
 * Moves octets through fread and fwrite and reports the count in lengthDone, which is set to 0
 * before anything can fail. The "some" calls make one stdio call, the "all" calls loop until the
 * length is done, and a null stream or a stream error ends either with kIoError. Closing nulls
 * owned streams, so later transfers fail and a second close does nothing; streams not owned stay
 * usable.
 */
#include "foundation/net/file_connection.h"

#include <initializer_list>

using namespace de::quorvel::nubex;

FileConnection::FileConnection(FILE* input, FILE* output, bool ownsFiles)
    : mInput(input), mOutput(output), mOwnsFiles(ownsFiles)
{
}

FileConnection::~FileConnection()
{
    close();
}

// fread itself goes on until the length is reached or the input ends, so a short count with
// kIoSuccess means the end followed some octets.
int FileConnection::recvSomeOctets(void* buffer, size_t length, size_t& lengthDone, int32_t)
{
    lengthDone = 0;
    if (mInput == nullptr)
        return kIoError;
    lengthDone = std::fread(buffer, 1, length, mInput);
    if (std::ferror(mInput))
        return kIoError;
    return lengthDone == 0 && length != 0 ? kIoPeerClosed : kIoSuccess;
}

int FileConnection::recvAllOctets(void* buffer, size_t length, size_t& lengthDone, int32_t)
{
    lengthDone = 0;
    if (mInput == nullptr)
        return kIoError;
    while (lengthDone < length) {
        // Reached again after a short read: asked for 10 with 4 left, the first pass reads 4 and
        // the second ends here.
        if (std::feof(mInput))
            return kIoPeerClosed;
        lengthDone += std::fread(static_cast<char*>(buffer) + lengthDone, 1, length - lengthDone, mInput);
        if (std::ferror(mInput))
            return kIoError;
    }
    return kIoSuccess;
}

int FileConnection::sendSomeOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t)
{
    lengthDone = 0;
    if (mOutput == nullptr)
        return kIoError;
    lengthDone = std::fwrite(buffer, 1, length, mOutput);
    return std::ferror(mOutput) ? kIoError : kIoSuccess;
}

int FileConnection::sendAllOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t)
{
    lengthDone = 0;
    if (mOutput == nullptr)
        return kIoError;
    while (lengthDone < length) {
        const size_t written =
            std::fwrite(static_cast<const char*>(buffer) + lengthDone, 1, length - lengthDone, mOutput);
        lengthDone += written;
        // A write of nothing with no error flag set would otherwise loop for ever.
        if (std::ferror(mOutput) || written == 0)
            return kIoError;
    }
    return std::ferror(mOutput) ? kIoError : kIoSuccess;
}

int FileConnection::close()
{
    if (!mOwnsFiles)
        return kIoSuccess;
    if (mOutput == mInput)
        mOutput = nullptr;  // one stream both ways is closed once
    for (FILE** stream : {&mInput, &mOutput}) {
        if (*stream != nullptr)
            std::fclose(*stream);
        *stream = nullptr;
    }
    return kIoSuccess;
}

void FileConnection::stop() {}
