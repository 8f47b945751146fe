/*
 * Default 64-bit positioning for input streams: both calls throw, so a derived stream gains it by
 * overriding them.
 */
#include "foundation/stream/input_stream.h"

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

void InputStream::seek64(int64_t)
{
    throw NotImplemented("InputStream::seek64(): not implemented");
}

int64_t InputStream::tell64()
{
    throw NotImplemented("InputStream::tell64(): not implemented");
}

}  // namespace de::quorvel::nubex
