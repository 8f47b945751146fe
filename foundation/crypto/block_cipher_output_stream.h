#pragma once
// The common frame of the block-cipher filter streams: the cipher state and
// the stream calls a cipher stream does not offer. Nothing is flushed to the
// target, and the target is never closed.
#include <memory>

#include "foundation/base/non_copyable.h"
#include "foundation/crypto/sym_crypt.h"
#include "foundation/stream/filter_output_stream.h"

namespace de::quorvel::nubex {

struct BlockCipherState;

class BlockCipherOutputStream : public FilterOutputStream, private NonCopyable {
public:
    ~BlockCipherOutputStream() override;

    void flush() override {}
    // These throw NotImplemented "<class>::<call>() <wording>".
    void seek(int position) override;
    int tell() override;
    virtual int avail();

protected:
    // className and notImplemented make up the texts of the calls above;
    // BlockCipherState checks the cipher and the mode.
    BlockCipherOutputStream(OutputStream* target, ISymCrypt* cipher, int mode, const char* className,
                            const char* notImplemented);

    BlockCipherState& state() { return *mState; }

private:
    [[noreturn]] void throwNotImplemented(const char* call) const;

    std::unique_ptr<BlockCipherState> mState;
    const char* mClassName;
    const char* mNotImplemented;
};

}  // namespace de::quorvel::nubex
