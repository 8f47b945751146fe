/*
 * Encodes bytes on their way to another stream. write() hands data to the encoder, calls flush()
 * when nothing more is taken, and goes on with the rest. One or two bytes may stay inside the
 * encoder between writes; they come out padded at close(), not at flush().
 */
#include "foundation/stream/base64_encode_output_stream.h"

#include "foundation/base/exception.h"
#include "foundation/stream/base64_encoder.h"

namespace de::quorvel::nubex {

namespace {
const int kBufferSize = 128;
}

// The encoder writes straight into buffer through a pointer, so the two share one heap block.
struct Base64EncodeOutputStream::Block {
    Block(int flags, int lineLength) : encoder(buffer, kBufferSize, flags, lineLength) {}
    char buffer[kBufferSize];
    Base64Encoder encoder;
};

Base64EncodeOutputStream::Base64EncodeOutputStream(OutputStream* target, int flags,
                                                   int lineLength)
    : FilterOutputStream(*target), mBlock(new Block(flags, lineLength))
{
}

Base64EncodeOutputStream::~Base64EncodeOutputStream()
{
    closeQuietly();
}

void Base64EncodeOutputStream::flush()
{
    int length = 0;
    char* output = mBlock->encoder.getOutput(length);
    if (length > 0) {
        target().write(output, length);
    }
}

void Base64EncodeOutputStream::write(const void* data, int length)
{
    if (length < 0) {
        throw InvalidArgument("Base64EncodeOutputStream::write(): invalid argument aLen");
    }
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        int taken = mBlock->encoder.encode(p, length);
        if (taken == 0) {
            flush();
            taken = mBlock->encoder.encode(p, length);
            // The buffer has just been emptied, so a second zero is not for want of room and would
            // repeat forever.
            if (taken == 0) {
                throw Exception("Base64EncodeOutputStream::write(): encode() failed");
            }
        }
        p += taken;
        length -= taken;
    }
}

void Base64EncodeOutputStream::close()
{
    if (!mBlock->encoder.end()) {
        flush();
        if (!mBlock->encoder.end()) {
            throw Exception("Base64EncodeOutputStream::close(): end() failed");
        }
    }
    // After a repeated close() the length is 0 here, because end() succeeds again without output.
    flush();
}

}  // namespace de::quorvel::nubex
