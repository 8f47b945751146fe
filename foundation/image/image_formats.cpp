/*
 * Translates Image's format codes, filter codes and save option bits into FreeImage values, and
 * examines raw image bytes before the library decodes them. The lookups scan small constant tables
 * and signal a miss with null or a negative value. Nothing here calls the library or changes
 * shared state, so the functions may be called in any order. The save flags are built from option
 * bits whose layout the small extractors below define, and the validity check relies on the same
 * extractors.
 */
#include "foundation/image/image_formats.h"

#include <FreeImage.h>

#include <cstring>

namespace de::quorvel::nubex::imageformat {

namespace {

// Codes start at 2 because 0 and 1 are kFromImage and kUnknown, so byCode returns null for those
// two.
const Format kFormats[] = {
    {"bmp", nullptr, 2, FIF_BMP},  {"gif", nullptr, 6, FIF_GIF},    {"jpeg", "jpg", 4, FIF_JPEG},
    {"png", nullptr, 3, FIF_PNG},  {"tiff", nullptr, 5, FIF_TIFF},
};

// The first bytes of each format of the table, as the library's own checks
// know them.
struct Signature {
    const char* bytes;
    size_t length;
    int libraryFormat;
};

// Lengths are stored because the TIFF signatures contain a zero byte, where a string function
// would stop short of the full 4 bytes.
const Signature kSignatures[] = {
    {"BM", 2, FIF_BMP},         {"BA", 2, FIF_BMP},         {"GIF87a", 6, FIF_GIF},
    {"GIF89a", 6, FIF_GIF},     {"\xFF\xD8", 2, FIF_JPEG},  {"\x89PNG\r\n\x1A\n", 8, FIF_PNG},
    {"II*\0", 4, FIF_TIFF},     {"MM\0*", 4, FIF_TIFF},
};

struct Filter {
    const char* name;
    int code;
    int libraryFilter;
};

const Filter kFilters[] = {
    {"box", 0, FILTER_BOX},         {"bilinear", 1, FILTER_BILINEAR},      {"B-spline", 2, FILTER_BSPLINE},
    {"bicubic", 3, FILTER_BICUBIC}, {"Catmull-Rom", 4, FILTER_CATMULLROM}, {"Lanczos", 5, FILTER_LANCZOS3},
};

// TIFF compressions by the value of option bits 12 to 15 (0: the library's
// default).
const int kTiffCompression[] = {0,           TIFF_NONE,  TIFF_PACKBITS, TIFF_CCITTFAX3, TIFF_CCITTFAX4,
                                TIFF_DEFLATE, TIFF_ADOBE_DEFLATE, TIFF_LZW, TIFF_JPEG};

constexpr unsigned kInterlace = 1u << 0;
constexpr unsigned kCompress = 1u << 1;
constexpr unsigned kQuality = 1u << 2;

// Options 0x7000 yield 7, which selects TIFF_LZW in the table above.
unsigned tiffCompression(unsigned options) { return (options >> 12) & 0xF; }
unsigned qualityByte(unsigned options) { return (options >> 16) & 0xFF; }
unsigned compressionByte(unsigned options) { return (options >> 24) & 0xFF; }

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Skips data sub-blocks from pos; the position after the terminator, or 0
// when the data ends first.
size_t skipSubBlocks(const unsigned char* data, size_t size, size_t pos)
{
    while (pos < size) {
        const size_t length = data[pos];
        // A length that runs beyond the data ends the loop and gives 0. A zero length is the
        // terminator, and pos already stands behind it.
        pos += 1 + length;
        if (length == 0) {
            return pos;
        }
    }
    return 0;
}

size_t colorTableSize(unsigned char packed)
{
    // The low three bits give the entry count as a power of two, at 3 bytes each: 0x80 means 2
    // entries or 6 bytes, 0x87 means 256 entries or 768 bytes.
    return (packed & 0x80) != 0 ? 3u * (2u << (packed & 7)) : 0u;
}

}  // namespace

int libraryFormatBySignature(const unsigned char* data, size_t size)
{
    for (const Signature& signature : kSignatures) {
        // The size test must come first, as it keeps memcmp inside short data.
        if (size >= signature.length && std::memcmp(data, signature.bytes, signature.length) == 0) {
            return signature.libraryFormat;
        }
    }
    return FIF_UNKNOWN;
}

const Format* byCode(int code)
{
    for (const Format& f : kFormats) {
        if (f.code == code) {
            return &f;
        }
    }
    return nullptr;
}

const Format* byLibraryFormat(int libraryFormat)
{
    for (const Format& f : kFormats) {
        if (f.libraryFormat == libraryFormat) {
            return &f;
        }
    }
    return nullptr;
}

int libraryFilter(int filterCode)
{
    for (const Filter& f : kFilters) {
        if (f.code == filterCode) {
            return f.libraryFilter;
        }
    }
    return -1;
}

bool saveOptionsValid(unsigned options)
{
    // Mask 0xFF8 covers the reserved bits 3 to 11. A quality or compression byte without its flag
    // bit is refused rather than ignored.
    return (options & 0xFF8u) == 0 && tiffCompression(options) <= 8 &&
           (qualityByte(options) == 0 || (options & kQuality) != 0) &&
           (compressionByte(options) == 0 || (options & kCompress) != 0);
}

int librarySaveFlags(int libraryFormat, unsigned options, bool cmyk)
{
    int flags = 0;
    switch (libraryFormat) {
    case FIF_BMP:
        if ((options & kCompress) != 0 && compressionByte(options) != 0) {
            flags |= BMP_SAVE_RLE;
        }
        break;
    case FIF_PNG:
        if ((options & kInterlace) != 0) {
            flags |= PNG_INTERLACED;
        }
        if ((options & kCompress) != 0) {
            // Bytes 1 to 255 are spread over levels 1 to 9: 1 gives 17 / 32 + 1 = 1, 128 gives 5
            // and 255 gives 9. Byte 0 needs its own flag, since adding no flag would mean the
            // library's default.
            flags |= compressionByte(options) == 0 ? PNG_Z_NO_COMPRESSION
                                                   : static_cast<int>((compressionByte(options) + 16) / 32 + 1);
        }
        break;
    case FIF_JPEG:
        if ((options & kInterlace) != 0) {
            flags |= JPEG_PROGRESSIVE;
        }
        if ((options & kQuality) != 0) {
            // Scales 0 to 255 onto 1 to 100 with rounding: 0 gives 1, 128 gives 51 and 255 gives
            // 100.
            flags |= static_cast<int>((qualityByte(options) * 99 + 128) / 255 + 1);
        }
        break;
    case FIF_TIFF:
        if (cmyk) {
            flags |= TIFF_CMYK;
        }
        // Values above 8 fall back to entry 0, which keeps the index inside the table.
        flags |= kTiffCompression[tiffCompression(options) <= 8 ? tiffCompression(options) : 0];
        break;
    default:
        break;
    }
    return flags;
}

bool gifSizeAcceptable(const unsigned char* data, size_t size, uint64_t maxPixels)
{
    if (size < 13) {
        return true;  // too short to decode: the library reports it
    }
    const uint64_t screenWidth = le16(data + 6);
    const uint64_t screenHeight = le16(data + 8);
    if (screenWidth * screenHeight > maxPixels) {
        return false;
    }
    // The 6-byte signature and 7-byte screen descriptor make 13 bytes; the global colour table, if
    // present, follows them.
    size_t pos = 13 + colorTableSize(data[10]);
    while (pos < size) {
        const unsigned char block = data[pos];
        if (block == 0x21 && pos + 1 < size) {  // extension: label, sub-blocks
            pos = skipSubBlocks(data, size, pos + 2);
        } else if (block == 0x2C && pos + 10 <= size) {  // image descriptor
            const uint64_t left = le16(data + pos + 1);
            const uint64_t top = le16(data + pos + 3);
            const uint64_t width = le16(data + pos + 5);
            const uint64_t height = le16(data + pos + 7);
            if (left + width > screenWidth || top + height > screenHeight) {
                return false;
            }
            pos += 10 + colorTableSize(data[pos + 9]);
            // Position 0 can mark data that ended early, because real positions here start at 13.
            pos = pos < size ? skipSubBlocks(data, size, pos + 1) : 0;  // after the LZW code size
        } else {
            return true;  // trailer or damage: nothing more to check
        }
        if (pos == 0) {
            return true;
        }
    }
    return true;
}

}  // namespace de::quorvel::nubex::imageformat
