/*
 * Builds the cipher state in the initialiser list, so that an invalid block size throws before a
 * derived constructor's body runs, and answers seek(), tell() and avail() with NotImplemented.
 */
#include "foundation/crypto/block_cipher_output_stream.h"

#include <string>

#include "foundation/base/exception.h"
#include "foundation/crypto/block_cipher_state.h"

namespace de::quorvel::nubex {

BlockCipherOutputStream::BlockCipherOutputStream(OutputStream* target, ISymCrypt* cipher, int mode,
                                                 const char* className, const char* notImplemented)
    : FilterOutputStream(*target),
      mState(new BlockCipherState(cipher, mode, className)),
      mClassName(className),
      mNotImplemented(notImplemented)
{
}

// Defaulted here because unique_ptr needs the complete BlockCipherState to delete it, and the
// header only declares that type.
BlockCipherOutputStream::~BlockCipherOutputStream() = default;

void BlockCipherOutputStream::throwNotImplemented(const char* call) const
{
    throw NotImplemented(std::string(mClassName) + "::" + call + "() " + mNotImplemented);
}

void BlockCipherOutputStream::seek(int)
{
    throwNotImplemented("seek");
}

int BlockCipherOutputStream::tell()
{
    throwNotImplemented("tell");
}

int BlockCipherOutputStream::avail()
{
    throwNotImplemented("avail");
}

}  // namespace de::quorvel::nubex
