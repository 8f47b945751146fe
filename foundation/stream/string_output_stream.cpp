/*
 * Passes written bytes on to the caller's string, always at its end; with no position kept, seek
 * and tell throw.
 */
#include "foundation/stream/string_output_stream.h"

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

void StringOutputStream::seek(int)
{
    throw NotImplemented("StringOutputStream::seek(): not implemented");
}

int StringOutputStream::tell()
{
    throw NotImplemented("StringOutputStream::tell(): not implemented");
}

void StringOutputStream::write(const void* data, int length)
{
    if (length < 0)
        throw InvalidArgument("StringOutputStream::write(): invalid argument aLen");
    // Skipping 0 bytes allows data to be null. The explicit length makes append copy zero bytes
    // too, instead of stopping at the first.
    if (length > 0)
        mTarget->append(static_cast<const char*>(data), static_cast<size_t>(length));
}

}  // namespace de::quorvel::nubex
