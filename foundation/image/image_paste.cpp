#include <cstdio>
#include <map>
#include <memory>

#include "foundation/image/image.h"
#include "foundation/image/image_impl.h"
#include "foundation/image/palette_match.h"

namespace de::quorvel::nubex {

namespace {

using freeimage::api;
using freeimage::LockedOperation;

enum Mode { kCopy = 0, kAlpha = 1, kDarker = 2 };
enum Options { kSameColors = 0, kConvertTarget = 1, kMapColors = 2 };

// The clipped rectangle: source columns and rows from (sourceX, sourceY),
// target columns and rows from (targetX, targetY), width × height.
struct Clip {
    int64_t sourceX, sourceY, targetX, targetY, width, height;
};

void clipAxis(int position, int64_t sourceSize, int64_t targetSize, int64_t& source, int64_t& target,
              int64_t& length)
{
    source = position < 0 ? -int64_t(position) : 0;
    target = position < 0 ? 0 : int64_t(position);
    length = sourceSize - source;
    if (target + length > targetSize) {
        length = targetSize - target;
    }
}

BYTE* rowOf(FIBITMAP* bitmap, int64_t row)
{
    return api().FreeImage_GetScanLine(bitmap, static_cast<int>(api().FreeImage_GetHeight(bitmap) - 1 - row));
}

unsigned readIndex(const BYTE* line, unsigned bits, int64_t x)
{
    return bits == 1 ? (line[x >> 3] >> (7 - (x & 7))) & 1u : line[x];
}

uint32_t readTrueColor(const BYTE* line, unsigned bits, int64_t x)
{
    const BYTE* p = line + x * (bits / 8);
    const uint32_t alpha = bits == 32 ? p[3] : 0xFFu;
    return (alpha << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

unsigned rgbSum(uint32_t c)
{
    return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF);
}

// The source as the pixel transfer reads it: its bitmap, its palette colours
// as the blending modes see them, and where each of its indices goes in a
// palettised target.
struct Source {
    FIBITMAP* bitmap;
    unsigned bits;
    uint32_t colors[256];
    unsigned indexMap[256];
};

struct Target {
    FIBITMAP* bitmap;
    unsigned bits;
    uint32_t colors[256];
};

bool transferSupported(unsigned targetBits, unsigned sourceBits)
{
    const bool palettisedSource = sourceBits == 1 || sourceBits == 8;
    if (targetBits == 1 || targetBits == 8) {
        return palettisedSource;
    }
    return (targetBits == 24 || targetBits == 32) && (palettisedSource || sourceBits == 24 || sourceBits == 32);
}

void transfer(const Target& target, const Source& source, const Clip& clip, int mode)
{
    const bool palettisedSource = source.bits <= 8;
    for (int64_t r = 0; r < clip.height; ++r) {
        const BYTE* from = rowOf(source.bitmap, clip.sourceY + r);
        BYTE* to = rowOf(target.bitmap, clip.targetY + r);
        for (int64_t c = 0; c < clip.width; ++c) {
            const int64_t sx = clip.sourceX + c;
            const int64_t tx = clip.targetX + c;
            unsigned index = 0;
            uint32_t color;
            if (palettisedSource) {
                const unsigned raw = readIndex(from, source.bits, sx);
                index = source.indexMap[raw];
                color = source.colors[raw];
            } else {
                color = readTrueColor(from, source.bits, sx);
            }
            if (mode != kCopy) {
                const uint32_t present = target.bits <= 8 ? target.colors[readIndex(to, target.bits, tx)]
                                                          : readTrueColor(to, target.bits, tx);
                const bool write = mode == kAlpha ? (color >> 24) >= (present >> 24) : rgbSum(color) <= rgbSum(present);
                if (!write) {
                    continue;
                }
            }
            switch (target.bits) {
            case 1: {
                const BYTE bit = static_cast<BYTE>(0x80u >> (tx & 7));
                to[tx >> 3] = static_cast<BYTE>(index != 0 ? (to[tx >> 3] | bit) : (to[tx >> 3] & ~bit));
                break;
            }
            case 8:
                to[tx] = static_cast<BYTE>(index);
                break;
            default: {
                BYTE* p = to + tx * (target.bits / 8);
                p[0] = static_cast<BYTE>(color);
                p[1] = static_cast<BYTE>(color >> 8);
                p[2] = static_cast<BYTE>(color >> 16);
                if (target.bits == 32) {
                    p[3] = static_cast<BYTE>(color >> 24);
                }
                break;
            }
            }
        }
    }
}

// The indices of a palettised source that take part: those that occur in the
// clipped rectangle (both of a 1-bit source), less the fully transparent ones
// in alpha mode, which are never written there.
void usedIndices(const Source& source, const Clip& clip, int mode, bool used[256])
{
    for (unsigned i = 0; i < 256; ++i) {
        used[i] = source.bits == 1 && i < 2;
    }
    if (source.bits == 8) {
        for (int64_t r = 0; r < clip.height; ++r) {
            const BYTE* line = rowOf(source.bitmap, clip.sourceY + r);
            for (int64_t c = 0; c < clip.width; ++c) {
                used[line[clip.sourceX + c]] = true;
            }
        }
    }
    for (unsigned i = 0; i < 256; ++i) {
        used[i] = used[i] && !(mode == kAlpha && (source.colors[i] >> 24) == 0);
    }
}

// Looks up the used colours of a palettised source in the target's palette
// and fills the index map. When a colour is missing: with kSameColors false
// and the error text set; otherwise true with the depth the target needs to
// take the colours (24, or 32 when one of them is not opaque). depth stays 0
// when all are found.
bool mapIntoPalette(Image::Impl& target, const uint32_t targetColors[256], Source& from, const Clip& clip,
                    int mode, unsigned options, int& depth)
{
    bool used[256];
    usedIndices(from, clip, mode, used);
    std::map<uint32_t, unsigned> targetIndex;
    for (unsigned i = target.colorsUsed; i-- > 0;) {
        targetIndex[targetColors[i]] = i;  // a colour found twice maps to the lowest index
    }
    bool opaque = true;
    bool complete = true;
    for (unsigned i = 0; i < 256; ++i) {
        if (!used[i]) {
            continue;
        }
        opaque = opaque && (from.colors[i] >> 24) == 0xFF;
        auto found = targetIndex.find(from.colors[i]);
        if (found != targetIndex.end()) {
            from.indexMap[i] = found->second;
        } else if (options == kSameColors) {
            char text[64];
            std::snprintf(text, sizeof text, "color 0x%.6x not in target palette", unsigned(from.colors[i]));
            return target.fail(text);
        } else {
            complete = false;
        }
    }
    depth = complete ? 0 : opaque ? 24 : 32;
    return true;
}

// Sends every source colour to the nearest colour of the target's palette;
// the blending modes then see that colour.
void mapToNearest(Source& from, const uint32_t targetColors[256], unsigned targetCount)
{
    for (unsigned i = 0; i < 256; ++i) {
        from.indexMap[i] = palette::nearestIndex(targetColors, targetCount, from.colors[i]);
        from.colors[i] = targetCount > 0 ? targetColors[from.indexMap[i]] : 0;
    }
}

struct BitmapUnloader {
    void operator()(FIBITMAP* bitmap) const { api().FreeImage_Unload(bitmap); }
};
using BitmapHolder = std::unique_ptr<FIBITMAP, BitmapUnloader>;

// The true-colour source reduced to 8 bits on the target's palette (the
// library's quantizer takes 24-bit images only); null with the failure in the
// target's error text.
FIBITMAP* quantizeOnto(const Image::Impl& source, Image::Impl& target)
{
    BitmapHolder converted;
    FIBITMAP* input = source.bitmap;
    if (source.bitsPerPixel == 32) {
        converted.reset(api().FreeImage_ConvertTo24Bits(source.bitmap));
        if (converted == nullptr) {
            target.failCall("FreeImage_ConvertTo24Bits");
            return nullptr;
        }
        input = converted.get();
    }
    const int colors = static_cast<int>(target.colorsUsed);
    FIBITMAP* result = api().FreeImage_ColorQuantizeEx(input, FIQ_NNQUANT, colors, colors,
                                                       api().FreeImage_GetPalette(target.bitmap));
    if (result == nullptr) {
        target.failCall("FreeImage_ColorQuantizeEx");
    }
    return result;
}

}  // namespace

bool Image::paste(int x, int y, const Image& source, int mode, unsigned options)
{
    Impl& m = *mImpl;
    const Impl& s = *source.mImpl;
    LockedOperation operation(m.errorText);
    if (!operation.bound()) {
        return false;
    }
    if (!m.hasBitmap()) {
        return false;
    }
    if (s.bitmap == nullptr) {
        return m.fail("no image loaded");
    }
    if (m.cmyk) {
        return m.fail("not implemented for CMYK");
    }
    if (options > kMapColors) {
        return m.fail("invalid argument");
    }

    // Clipping in 64 bits: positions near the int limits cannot overflow.
    Clip clip;
    clipAxis(x, api().FreeImage_GetWidth(s.bitmap), api().FreeImage_GetWidth(m.bitmap), clip.sourceX, clip.targetX,
             clip.width);
    clipAxis(y, api().FreeImage_GetHeight(s.bitmap), api().FreeImage_GetHeight(m.bitmap), clip.sourceY,
             clip.targetY, clip.height);
    if (clip.width <= 0 || clip.height <= 0) {
        return true;
    }

    Source from;
    from.bitmap = s.bitmap;
    from.bits = s.bitsPerPixel;
    s.paletteColors(from.colors);
    for (unsigned i = 0; i < 256; ++i) {
        from.indexMap[i] = 0;
    }
    BitmapHolder quantized;  // a quantized copy of the source, when one is made

    // Colour planning for a palettised target.
    if (m.bitsPerPixel <= 8) {
        uint32_t targetColors[256];
        m.paletteColors(targetColors);
        int depth = 0;
        if (from.bits == 1 || from.bits == 8) {
            if (!mapIntoPalette(m, targetColors, from, clip, mode, options, depth)) {
                return false;
            }
        } else if (from.bits < 8) {
            return m.fail("invalid argument");
        } else if (options == kSameColors) {
            return m.fail("cannot paste truecolor image into palettized image");
        } else {
            depth = static_cast<int>(from.bits);
        }

        if (depth != 0 && options == kConvertTarget) {
            if (!convertTo(depth)) {
                return false;
            }
        } else if (depth != 0) {
            if (from.bits > 8) {
                if (from.bits != 24 && from.bits != 32) {
                    return m.fail("invalid argument");
                }
                quantized.reset(quantizeOnto(s, m));
                if (quantized == nullptr) {
                    return false;
                }
                from.bitmap = quantized.get();
                from.bits = 8;
                readPalette(from.bitmap, from.colors);
            }
            mapToNearest(from, targetColors, m.colorsUsed);
        }
    }

    if (!transferSupported(m.bitsPerPixel, from.bits)) {
        return m.fail("invalid argument");
    }
    if (mode != kCopy && mode != kAlpha && mode != kDarker) {
        return true;
    }
    Target to;
    to.bitmap = m.bitmap;
    to.bits = m.bitsPerPixel;
    m.paletteColors(to.colors);
    transfer(to, from, clip, mode);
    return true;
}

}  // namespace de::quorvel::nubex
