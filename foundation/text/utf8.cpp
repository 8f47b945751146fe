/*
 * Decodes and validates UTF-8 one sequence at a time. The lead byte selects a form, whose length,
 * mask and lower bound then drive one common loop and one range check in decodeUtf8. checkUtf8
 * repeats that over a whole text and stops at the first failure.
 */
#include "foundation/text/utf8.h"

namespace de::quorvel::nubex {

namespace {

struct SequenceForm {
    int continuationBytes;
    char32_t leadMask;
    // The lowest code that needs this many bytes; a smaller result means an overlong form.
    char32_t smallest;
};

// The form a lead byte announces; continuationBytes -1 for a byte that
// cannot start a sequence.
SequenceForm formOf(unsigned char lead)
{
    if (lead < 0x80) {
        return {0, 0x7F, 0};
    }
    if (lead < 0xC0) {
        return {-1, 0, 0};
    }
    if (lead < 0xE0) {
        return {1, 0x1F, 0x80};
    }
    if (lead < 0xF0) {
        return {2, 0x0F, 0x800};
    }
    if (lead < 0xF8) {
        return {3, 0x07, 0x10000};
    }
    return {-1, 0, 0};
}

}  // namespace

Utf8Status decodeUtf8(const unsigned char** position, const unsigned char* end, char32_t* code)
{
    const unsigned char* p = *position;
    const SequenceForm form = formOf(*p);
    if (form.continuationBytes < 0) {
        return Utf8Status::invalidCode;
    }
    // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
    char32_t value = *p & form.leadMask;
    for (int i = 1; i <= form.continuationBytes; ++i) {
        // Tested before p[i] is read, which keeps the loop inside the text.
        if (p + i == end) {
            return Utf8Status::truncated;
        }
        if ((p[i] & 0xC0) != 0x80) {
            return Utf8Status::invalidCode;
        }
        value = (value << 6) | (p[i] & 0x3F);
    }
    // E0 80 AF yields 0x2F, below 0x800; F4 90 80 80 yields 0x110000, above the maximum.
    if (value < form.smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return Utf8Status::invalidCode;
    }
    *code = value;
    *position = p + 1 + form.continuationBytes;
    return Utf8Status::ok;
}

Utf8Status checkUtf8(const unsigned char* bytes, size_t length)
{
    const unsigned char* end = bytes + length;
    while (bytes != end) {
        if (*bytes < 0x80) {
            ++bytes;
            continue;
        }
        char32_t code;
        const Utf8Status status = decodeUtf8(&bytes, end, &code);
        if (status != Utf8Status::ok) {
            return status;
        }
    }
    return Utf8Status::ok;
}

std::string utf8ErrorMessage(const char* prefix, Utf8Status status)
{
    return std::string(prefix) + (status == Utf8Status::truncated ? ": truncated" : ": invalid code");
}

}  // namespace de::quorvel::nubex
