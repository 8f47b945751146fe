/*
 * Holds one image, colour or monochrome, and hands out its bytes plain, zlib-compressed or
 * run-length coded, together with a code naming the form chosen. setImageData has to succeed
 * first, because the other methods work on the stored bytes and on the colour flag. Monochrome
 * data passes through getRawData, which reverses the order of the rows, before it is coded; colour
 * data is used as stored. Failures are logged and returned as -1.
 */
#include "paddriver/protocol/image/wcompress.h"

#include <zlib.h>

#include <cstdint>
#include <new>
#include <vector>

#include "paddriver/protocol/image/kvrle_encode.h"
#include "utility/lprintf.h"

WCompress::WCompress(int width, int height) : mWidth(width), mHeight(height) {}

int WCompress::setImageData(const uint8_t* data, int length)
{
    if (data != nullptr && length >= 2 && data[0] == 'B' && data[1] == 'M') {
        return loadBitmap(data, length) < 0 ? -1 : 0;
    }
    mColour = false;
    // The 64-bit product cannot overflow before it is compared with length.
    const int64_t expected = int64_t(monochromeRowBytes()) * mHeight;
    if (data == nullptr || length != expected) {
        lprintf(3, "%s(%p, %d): wrong image size, expect %d bytes\n", "WCompress::setImageData", data, length,
                int(expected));
        return -1;
    }
    mImageData.assign(reinterpret_cast<const char*>(data), size_t(length));
    return 0;
}

void WCompress::getRawData(std::string& out) const
{
    const size_t rowBytes = size_t(monochromeRowBytes());
    out.clear();
    out.reserve(mImageData.size());
    // Rows go out last to first: stored rows A, B, C become C, B, A. The rowBytes > 0 test is
    // needed because a step of zero would never end.
    for (size_t end = mImageData.size(); end >= rowBytes && rowBytes > 0; end -= rowBytes) {
        out.append(mImageData, end - rowBytes, rowBytes);
    }
}

// source and out must be different strings, as out is emptied before source is read.
int WCompress::zipCompress(const std::string& source, std::string& out)
{
    out.clear();
    // compressBound gives the worst-case size, so the buffer is large enough; compress2 then
    // replaces size with the real length.
    uLongf size = compressBound(uLong(source.size()));
    std::vector<Bytef> buffer;
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        lprintf(3, "%s(): out of memory, cannot allocate %d bytes\n", "WCompress::zipCompress", int(size));
        return -1;
    }
    const int rc = compress2(buffer.data(), &size, reinterpret_cast<const Bytef*>(source.data()),
                             uLong(source.size()), 9);
    if (rc != Z_OK) {
        lprintf(3, "%s() - compress returns error (rc = %d)\n", "WCompress::zipCompress", rc);
        return -1;
    }
    out.assign(reinterpret_cast<const char*>(buffer.data()), size);
    return 0;
}

int WCompress::kvRleEncode(std::string& out) const
{
    std::string raw;
    getRawData(raw);
    std::vector<uint8_t> code;
    const int64_t bytes = int64_t(mWidth) * mHeight / 8;
    // The limit keeps the cast to int exact, and the coder itself refuses a zero or negative
    // count. out changes only on success.
    if (bytes > INT32_MAX ||
        !kvrle_encode(code, reinterpret_cast<const uint8_t*>(raw.data()), 8, int(bytes))) {
        lprintf(3, "%s() - kvrle_encode returns error\n", "WCompress::kvRleEncode");
        return -1;
    }
    out.assign(code.begin(), code.end());
    return 0;
}

int WCompress::getCompressedData(int kind, std::string& out, int& code) const
{
    if (mColour) {
        // Colour images have no run-length form here: kinds other than kSmaller and kZlib get the
        // stored bytes.
        if (kind != kSmaller && kind != kZlib) {
            out = mImageData;
            code = kColourRaw;
            return 0;
        }
        std::string zipped;
        if (zipCompress(mImageData, zipped) < 0) {
            return -1;
        }
        // On a tie kSmaller keeps colour data raw, while the monochrome branch below picks zlib.
        if (kind == kZlib || zipped.size() < mImageData.size()) {
            out.swap(zipped);
            code = kColourZlib;
        } else {
            out = mImageData;
            code = kColourRaw;
        }
        return 0;
    }

    switch (kind) {
    case kSmaller: {
        std::string raw;
        getRawData(raw);
        std::string zipped;
        const int rc = zipCompress(raw, zipped);
        if (rc < 0) {
            return rc;
        }
        if (raw.size() < zipped.size()) {
            lprintf(4, "%s(%d): raw data is smaller than zlib compressed data (%d < %d)\n",
                    "WCompress::getCompressedData", kind, int(raw.size()), int(zipped.size()));
            out.swap(raw);
            code = kMonoRaw;
        } else {
            lprintf(4, "%s(%d): zlib compressed data is smaller than raw encoded data (%d < %d)\n",
                    "WCompress::getCompressedData", kind, int(zipped.size()), int(raw.size()));
            out.swap(zipped);
            code = kMonoZlib;
        }
        return 0;
    }
    case kRaw:
        getRawData(out);
        code = kMonoRaw;
        return 0;
    case kZlib: {
        std::string raw;
        getRawData(raw);
        // code is set before compression can fail, so it counts only when 0 is returned.
        code = kMonoZlib;
        return zipCompress(raw, out);
    }
    case kRunLength:
        code = kMonoRunLength;
        return kvRleEncode(out);
    default:
        return 0;
    }
}
