/*
 * Passes each operation straight to the source stream, so the filter keeps no position of its own
 * and the source's results and exceptions reach the caller unchanged.
 */
#include "foundation/stream/filter_input_stream.h"

namespace de::quorvel::nubex {

int FilterInputStream::read(void* buffer, int length)
{
    return mSource->read(buffer, length);
}

void FilterInputStream::seek(int position)
{
    mSource->seek(position);
}

int FilterInputStream::tell()
{
    return mSource->tell();
}

void FilterInputStream::seek64(int64_t position)
{
    mSource->seek64(position);
}

int64_t FilterInputStream::tell64()
{
    return mSource->tell64();
}

}  // namespace de::quorvel::nubex
