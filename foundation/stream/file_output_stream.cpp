/*
 * Writes and positions through a caller's stdio stream and turns failed calls into exceptions.
 * Each operation first checks its argument, then requireFile checks that the stream has not been
 * closed, and only then is stdio called. A failed positioning call ends in throwPositionError,
 * which picks the exception from errno.
 */
#include "foundation/stream/file_output_stream.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

namespace {

// Takes the error number as an argument, so building the text cannot disturb it; a failed flush
// reads like "FileOutputStream::flush(): No space left on device".
std::string ioErrorText(const char* operation, int error)
{
    return std::string("FileOutputStream::") + operation + "(): " + std::strerror(error);
}

}  // namespace

FileOutputStream::FileOutputStream(FILE* file) : mFile(file)
{
    if (file == nullptr)
        throw InvalidArgument("FileOutputStream: aFile is NULL");
}

FileOutputStream::~FileOutputStream() = default;

void FileOutputStream::close()
{
    // Nothing is flushed here: data still in the stdio buffer stays with the caller's FILE.
    mFile = nullptr;
}

void FileOutputStream::flush()
{
    if (mFile != nullptr && std::fflush(mFile) != 0)
        throw IOError(ioErrorText("flush", errno));
}

void FileOutputStream::requireFile(const char* operation) const
{
    if (mFile == nullptr) {
        // No stdio call has run at this point, so errno is set by hand to the code for a bad
        // descriptor.
        errno = EBADF;
        throw Exception(std::string("FileOutputStream::") + operation + "(): no file");
    }
}

void FileOutputStream::throwPositionError(const char* operation)
{
    // Saved first, because building the message strings may change errno.
    const int error = errno;
    // ESPIPE means that the file cannot be positioned at all, as with a pipe, and not that this
    // one call went wrong.
    if (error == ESPIPE)
        throw NotImplemented(std::string("FileOutputStream::") + operation + "(): seeking not supported");
    throw IOError(ioErrorText(operation, error));
}

void FileOutputStream::write(const void* data, int length)
{
    if (length < 0)
        throw InvalidArgument("FileOutputStream::write(): invalid argument aLen");
    requireFile("write");
    // Comes after requireFile, so even an empty write to a closed stream throws.
    if (length == 0)
        return;
    const size_t written = std::fwrite(data, 1, static_cast<size_t>(length), mFile);
    if (std::ferror(mFile))
        throw IOError(ioErrorText("write", errno));
    if (written < static_cast<size_t>(length))
        throw IOError("FileOutputStream::write(): short write");
}

void FileOutputStream::seek(int position)
{
    if (position < 0)
        throw InvalidArgument("FileOutputStream::seek(): invalid argument aPos");
    requireFile("seek");
    if (std::fseek(mFile, position, SEEK_SET) != 0)
        throwPositionError("seek");
}

int FileOutputStream::tell()
{
    requireFile("tell");
    const long position = std::ftell(mFile);
    if (position == -1)
        throwPositionError("tell");
    // Where long has 64 bits, a position of 2^31 or more would not survive the cast to int.
    if (position > INT_MAX)
        throw Overflow("FileOutputStream::tell(): position too large, use tell64()");
    return static_cast<int>(position);
}

void FileOutputStream::seek64(int64_t position)
{
    if (position < 0)
        throw InvalidArgument("FileOutputStream::seek64(): invalid argument aPos");
    requireFile("seek64");
    // fseeko takes an off_t, which can be wider than the long of fseek.
    if (fseeko(mFile, static_cast<off_t>(position), SEEK_SET) != 0)
        throwPositionError("seek64");
}

int64_t FileOutputStream::tell64()
{
    requireFile("tell64");
    const off_t position = ftello(mFile);
    if (position == -1)
        throwPositionError("tell64");
    return position;
}

}  // namespace de::quorvel::nubex
