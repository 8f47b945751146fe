/*
 * Decodes text on its way to another stream. write() feeds characters to the decoder, and flush()
 * passes on the bytes collected so far whenever the decoder stops for want of room. close() ends
 * the decoder, writes what remains and reports text that stopped inside a group. Errors and
 * closing are recorded in the decoder's state, not in a flag of the stream.
 */
#include "foundation/stream/base64_decode_output_stream.h"

#include "foundation/base/exception.h"
#include "foundation/stream/base64_decoder.h"

namespace de::quorvel::nubex {

namespace {
const int kBufferSize = 128;
const int kStateIncomplete = 1;
const int kStateClosed = 3;
const int kStateError = 4;
}  // namespace

// The decoder keeps a pointer to buffer, so both live in one heap block whose address does not
// change.
struct Base64DecodeOutputStream::Block {
    explicit Block(int flags) : decoder(buffer, kBufferSize, flags) {}
    char buffer[kBufferSize];
    Base64Decoder decoder;
};

Base64DecodeOutputStream::Base64DecodeOutputStream(OutputStream* target, int flags)
    : FilterOutputStream(*target), mBlock(new Block(flags))
{
}

Base64DecodeOutputStream::~Base64DecodeOutputStream()
{
    closeQuietly();
}

void Base64DecodeOutputStream::flush()
{
    int length = 0;
    char* output = mBlock->decoder.getOutput(length);
    if (length > 0) {
        target().write(output, length);
    }
}

void Base64DecodeOutputStream::write(const void* data, int length)
{
    if (length < 0) {
        throw InvalidArgument("Base64DecodeOutputStream::write(): invalid argument aLen");
    }
    const char* p = static_cast<const char*>(data);
    Base64Decoder& decoder = mBlock->decoder;
    while (length > 0) {
        int taken = decoder.decode(p, length);
        // Zero means either a full buffer or refused text. Emptying the buffer rules out the
        // first, so a second zero is an error.
        if (taken == 0) {
            flush();
            taken = decoder.decode(p, length);
            if (taken == 0) {
                throw Base64DecoderError("Base64DecodeOutputStream::write(): decoding failed");
            }
        }
        // decode() returns the count of characters before a bad one, so a positive result can
        // still come with an error.
        if (decoder.getState() == kStateError) {
            throw Base64DecoderError("Base64DecodeOutputStream::write(): encoding error");
        }
        p += taken;
        length -= taken;
    }
}

void Base64DecodeOutputStream::close()
{
    Base64Decoder& decoder = mBlock->decoder;
    if (decoder.getState() == kStateClosed) {
        return;
    }
    if (!decoder.end()) {
        flush();
        if (!decoder.end()) {
            switch (decoder.getState()) {
            case kStateIncomplete:
                throw Base64DecoderError("Base64Decoder::close(): premature end of input data");
            case kStateError:
                throw Base64DecoderError("Base64Decoder::close(): encoding error");
            default:
                throw Base64DecoderError("Base64Decoder::close(): end() failed");
            }
        }
    }
    if (decoder.getState() != kStateClosed) {
        throw Base64DecoderError("Base64Decoder::close(): wrong state");
    }
    // end() may just have put a waiting group or a held CR into the buffer.
    flush();
}

}  // namespace de::quorvel::nubex
