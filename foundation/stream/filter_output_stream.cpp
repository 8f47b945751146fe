/*
 * Passes operations on to the target stream, except that close becomes a flush.
 */
#include "foundation/stream/filter_output_stream.h"

namespace de::quorvel::nubex {

void FilterOutputStream::close()
{
    // A virtual call, so a subclass with its own flush has that one run.
    flush();
}

void FilterOutputStream::flush()
{
    mTarget->flush();
}

void FilterOutputStream::seek(int position)
{
    mTarget->seek(position);
}

int FilterOutputStream::tell()
{
    return mTarget->tell();
}

void FilterOutputStream::write(const void* data, int length)
{
    mTarget->write(data, length);
}

void FilterOutputStream::seek64(int64_t position)
{
    mTarget->seek64(position);
}

int64_t FilterOutputStream::tell64()
{
    return mTarget->tell64();
}

// Must be called from the subclass's own destructor: once that has finished, close no longer
// resolves to the subclass.
void FilterOutputStream::closeQuietly() noexcept
{
    try {
        close();
    } catch (...) {
        // A destructor is running: there is no one left to report to.
    }
}

}  // namespace de::quorvel::nubex
