/*
 * Default 64-bit positioning for output streams: both calls throw unless a derived stream
 * overrides them, as the memory stream does.
 */
#include "foundation/stream/output_stream.h"

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

void OutputStream::seek64(int64_t)
{
    throw NotImplemented("OutputStream::seek64(): not implemented");
}

int64_t OutputStream::tell64()
{
    throw NotImplemented("OutputStream::tell64(): not implemented");
}

}  // namespace de::quorvel::nubex
