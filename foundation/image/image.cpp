/*
 * Decodes image data held in memory into a FreeImage bitmap, makes blank bitmaps, edits them and
 * encodes them into malloc blocks. The state of an image (bitmap, source stream, format code,
 * depth, error text) lives in its Impl; load, save, allocate, convertTo and clone work on it
 * inside a LockedOperation, which also binds the library on first use. Saving and editing need a
 * bitmap that load, allocate or clone has put there. Edits build a second bitmap, give it a
 * resolution where needed and only then hand it to replaceBitmap, so the old one is still there
 * when the library call fails.
 */
#include "foundation/image/image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/image/image_impl.h"

namespace de::quorvel::nubex {

namespace {

using freeimage::api;
using freeimage::LockedOperation;

constexpr int kJpegLoadFlags = JPEG_ACCURATE | JPEG_CMYK;  // CMYK data stays CMYK
constexpr int kLoadFlags = 2;
// The most of the data that the library looks at to tell a format that has
// no signature of the table: enough for any header.
constexpr size_t kSniffBytes = 4096;

// Both factors are 64 bits wide, so the product of two 32-bit sizes cannot overflow. The limit
// itself is allowed: 8192 × 8192 passes, 8193 × 8192 does not.
bool tooManyPixels(uint64_t width, uint64_t height)
{
    return width * height > Image::kMaxPixels;
}

bool depthSupported(unsigned bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Whether the image that the stream holds is small enough to be decoded,
// read from its header alone.
bool sizeAcceptable(FREE_IMAGE_FORMAT fif, FIMEMORY* stream, const unsigned char* data, size_t size)
{
    // A GIF is measured from its raw bytes, without the stream; the other formats go through a
    // header-only load by the library.
    if (fif == FIF_GIF) {
        return imageformat::gifSizeAcceptable(data, size, Image::kMaxPixels);
    }
    FIBITMAP* header = api().FreeImage_LoadFromMemory(fif, stream, kLoadFlags | FIF_LOAD_NOPIXELS);
    if (header == nullptr) {
        return true;  // the full decode reports the damage
    }
    const bool fits = !tooManyPixels(api().FreeImage_GetWidth(header), api().FreeImage_GetHeight(header));
    api().FreeImage_Unload(header);
    return fits;
}

// The data's format, told from its first bytes: a signature of the table's
// formats, else what the library makes of no more than kSniffBytes of them
// (it knows other formats, which are refused as unsupported). Given all of
// the data the library reads all of it: seconds for 64 MiB of zero bytes,
// which a page sends as 87 KB of zlib. False when the library's stream
// cannot be opened.
bool formatOf(BYTE* bytes, size_t size, FREE_IMAGE_FORMAT* fif)
{
    *fif = static_cast<FREE_IMAGE_FORMAT>(imageformat::libraryFormatBySignature(bytes, size));
    // A signature match settles the format without opening a library stream.
    if (*fif != FIF_UNKNOWN) {
        return true;
    }
    FIMEMORY* head = api().FreeImage_OpenMemory(bytes, static_cast<DWORD>(std::min(size, kSniffBytes)));
    if (head == nullptr) {
        return false;
    }
    *fif = api().FreeImage_GetFileTypeFromMemory(head, 0);
    api().FreeImage_CloseMemory(head);
    return true;
}

// Spreads the entries evenly from black to white by stepping a packed 0xRRGGBB value. With 256
// colours the step is 0xFFFFFF / 255 = 0x010101, so entry 128 is 0x808080; with 2 colours it is
// 0xFFFFFF, so entry 1 is white. Needs at least 2 colours, as the divisor is colors - 1.
void setGreyRamp(RGBQUAD* palette, unsigned colors)
{
    const uint32_t step = 0xFFFFFFu / (colors - 1);
    for (unsigned i = 0; i < colors; ++i) {
        const uint32_t value = i * step;
        palette[i].rgbBlue = static_cast<BYTE>(value);
        palette[i].rgbGreen = static_cast<BYTE>(value >> 8);
        palette[i].rgbRed = static_cast<BYTE>(value >> 16);
        palette[i].rgbReserved = 0;
    }
}

void fillRows(FIBITMAP* bitmap, unsigned bits, uint32_t fill)
{
    const unsigned width = api().FreeImage_GetWidth(bitmap);
    const unsigned height = api().FreeImage_GetHeight(bitmap);
    for (unsigned row = 0; row < height; ++row) {
        BYTE* line = api().FreeImage_GetScanLine(bitmap, static_cast<int>(row));
        // Any non-zero fill sets all the bits, which selects entry 1, the white end of the ramp.
        // The byte count is rounded up: a row 10 pixels wide takes (10 + 7) / 8 = 2 bytes.
        if (bits == 1) {
            std::memset(line, 0xFF, (width + 7) / 8);
        } else if (bits == 8) {
            // Only the low byte counts. With the 256-entry ramp the index equals the grey level,
            // so 0x80 gives mid grey.
            std::memset(line, static_cast<BYTE>(fill), width);
        } else {
            // At 3 bytes per pixel the loop stops before the alpha byte: 0xFF102030 is stored as
            // 30 20 10 at 24 bits and as 30 20 10 FF at 32 bits.
            const unsigned step = bits / 8;
            for (unsigned x = 0; x < width; ++x) {
                for (unsigned byte = 0; byte < step; ++byte) {
                    line[x * step + byte] = static_cast<BYTE>(fill >> (8 * byte));  // blue, green, red[, alpha]
                }
            }
        }
    }
}

// Whether every palette entry of a palettised bitmap is fully opaque.
bool paletteOpaque(const Image::Impl& impl)
{
    // Sized for the largest palette, 8 bits; the loop is held to 256 entries as well. The top byte
    // of each colour is its alpha, and a palette without entries counts as opaque.
    uint32_t colors[256];
    impl.paletteColors(colors);
    for (unsigned i = 0; i < impl.colorsUsed && i < 256; ++i) {
        if ((colors[i] >> 24) != 0xFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

Image::Image() : mImpl(std::make_unique<Impl>()) {}

Image::~Image()
{
    // An image that holds nothing from the library is destroyed without taking the process-wide
    // lock or binding the library. The operation ends with this block, so its message route is
    // gone before the error text that it points to is destroyed.
    if (mImpl->bitmap != nullptr || mImpl->stream != nullptr) {
        LockedOperation operation(mImpl->errorText);
        mImpl->release();
    }
}

// Refuses data step by step, cheapest test first: arguments, format, pixel count, and only then
// the full decode, followed by checks of what came out.
bool Image::load(const void* data, size_t size)
{
    Impl& m = *mImpl;
    LockedOperation operation(m.errorText);
    if (!operation.bound()) {
        return false;
    }
    // The old image goes before the arguments are looked at, so a load refused from here on does
    // not leave the previous picture behind.
    m.release();
    // The library takes the length as a 32-bit DWORD; a larger size would be cut short by the
    // casts below.
    if ((data == nullptr && size != 0) || size > 0xFFFFFFFFu) {
        return m.fail("invalid argument");
    }
    // The library's stream function takes a non-const pointer; the streams opened on these bytes
    // are only read.
    BYTE* bytes = static_cast<BYTE*>(const_cast<void*>(data));
    FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
    if (!formatOf(bytes, size, &fif)) {
        return m.failCall("FreeImage_OpenMemory");
    }
    // Data from outside is only decoded in a format of the table, and only
    // when its size is within bounds.
    const imageformat::Format* format = imageformat::byLibraryFormat(fif);
    if (fif == FIF_UNKNOWN) {
        return m.fail("unknown image format");
    }
    if (format == nullptr) {
        return m.fail("unsupported image format");
    }
    // The size check gets a stream of its own over the caller's bytes, closed before the real
    // decode, which starts from a fresh stream at position 0.
    FIMEMORY* probe = api().FreeImage_OpenMemory(bytes, static_cast<DWORD>(size));
    if (probe == nullptr) {
        return m.failCall("FreeImage_OpenMemory");
    }
    const bool acceptable = sizeAcceptable(fif, probe, bytes, size);
    api().FreeImage_CloseMemory(probe);
    if (!acceptable) {
        return m.fail("invalid argument");
    }

    // The decoding stream reads from a private copy that stays in the Impl together with the
    // stream, so neither depends on the caller's buffer once load has returned.
    m.dataCopy = static_cast<unsigned char*>(std::malloc(size));
    if (m.dataCopy == nullptr) {
        return m.fail("out of memory");
    }
    std::memcpy(m.dataCopy, data, size);
    m.stream = api().FreeImage_OpenMemory(m.dataCopy, static_cast<DWORD>(size));
    if (m.stream == nullptr) {
        m.failCall("FreeImage_OpenMemory");
        m.release();
        return false;
    }
    m.bitmap = api().FreeImage_LoadFromMemory(fif, m.stream, fif == FIF_JPEG ? kJpegLoadFlags : kLoadFlags);
    if (m.bitmap == nullptr) {
        m.failCall("FreeImage_LoadFromMemory");
        m.release();
        return false;
    }
    // Remembered for save, which uses this code when it is asked for the format of the image
    // itself.
    m.format = format->code;
    // The depth check alone would not do: a greyscale image with 16-bit samples also reports 16
    // bits per pixel, but is not a standard bitmap.
    if (api().FreeImage_GetImageType(m.bitmap) != FIT_BITMAP) {
        m.release();
        return m.fail("unsupported image type");
    }
    if (!depthSupported(api().FreeImage_GetBPP(m.bitmap))) {
        m.release();
        return m.fail("unsupported number of bits per pixel");
    }
    m.recordDepth();
    api().FreeImage_SetTransparent(m.bitmap, TRUE);
    m.cmyk = api().FreeImage_GetColorType(m.bitmap) == FIC_CMYK;
    return true;
}

void* Image::save(int format, unsigned options, uint64_t* size)
{
    Impl& m = *mImpl;
    // Cleared before anything can fail, so a null result comes with a size of 0.
    if (size != nullptr) {
        *size = 0;
    }
    LockedOperation operation(m.errorText);
    if (!operation.bound() || !m.hasBitmap()) {
        return nullptr;
    }
    if (!imageformat::saveOptionsValid(options)) {
        m.fail("invalid argument");
        return nullptr;
    }
    const imageformat::Format* entry = imageformat::byCode(format == imageformat::kFromImage ? m.format : format);
    if (entry == nullptr) {
        m.fail("unknown image format");
        return nullptr;
    }
    // Opened without a buffer, the stream is a writable one whose memory the library owns and
    // grows.
    FIMEMORY* stream = api().FreeImage_OpenMemory(nullptr, 0);
    if (stream == nullptr) {
        m.failCall("FreeImage_OpenMemory");
        return nullptr;
    }
    const FREE_IMAGE_FORMAT fif = static_cast<FREE_IMAGE_FORMAT>(entry->libraryFormat);
    const BOOL transparent = api().FreeImage_IsTransparent(m.bitmap);
    // load and allocate switch transparency on whatever the palette holds. For a palette that is
    // opaque throughout it is switched off while encoding, so that the file is not written as a
    // transparent one; the flag is put back after the call, whether or not it succeeded.
    if (transparent && m.bitsPerPixel <= 8 && paletteOpaque(m)) {
        api().FreeImage_SetTransparent(m.bitmap, FALSE);
    }
    const BOOL saved = api().FreeImage_SaveToMemory(fif, m.bitmap, stream,
                                                    imageformat::librarySaveFlags(fif, options, m.cmyk));
    api().FreeImage_SetTransparent(m.bitmap, transparent);

    void* block = nullptr;
    BYTE* bytes = nullptr;
    DWORD count = 0;
    if (!saved) {
        m.failCall("FreeImage_SaveToMemory");
    } else if (!api().FreeImage_AcquireMemory(stream, &bytes, &count)) {
        // At least 1 byte is requested, because malloc(0) may return null, which would be taken
        // for a lack of memory.
        m.failCall("FreeImage_AcquireMemory");
    } else if ((block = std::malloc(count != 0 ? count : 1)) == nullptr) {
        m.fail("out of memory");
    } else {
        // The acquired pointer leads into the stream's own buffer and dies with the stream, hence
        // the copy before FreeImage_CloseMemory.
        std::memcpy(block, bytes, count);
        if (size != nullptr) {
            *size = count;
        }
    }
    // Reached by success and failure alike from the encoding on, so the stream is closed on each
    // of these paths; block is still null after a failure.
    api().FreeImage_CloseMemory(stream);
    return block;
}

bool Image::allocate(int width, int height, int bitsPerPixel, int fill)
{
    Impl& m = *mImpl;
    LockedOperation operation(m.errorText);
    if (!operation.bound()) {
        return false;
    }
    m.release();
    // The signs are tested first, so the casts to unsigned only see positive numbers. Depths 4 and
    // 16, which load accepts, are refused here.
    if (width <= 0 || height <= 0 || tooManyPixels(unsigned(width), unsigned(height)) ||
        (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)) {
        return m.fail("invalid argument");
    }
    m.bitmap = api().FreeImage_Allocate(width, height, bitsPerPixel, 0, 0, 0);
    if (m.bitmap == nullptr) {
        return m.failCall("FreeImage_Allocate");
    }
    m.recordDepth();
    api().FreeImage_SetTransparent(m.bitmap, TRUE);
    // Only palettised depths have colours to set; the ramp must be in place for a fill at 1 or 8
    // bits to mean white or a grey level.
    if (m.colorsUsed > 0) {
        RGBQUAD* palette = api().FreeImage_GetPalette(m.bitmap);
        if (palette == nullptr) {
            m.failCall("FreeImage_GetPalette");
            m.release();
            return false;
        }
        setGreyRamp(palette, m.colorsUsed);
    }
    // A fill of 0 needs no pass, since the library allocates bitmaps with their pixels zeroed.
    if (fill != 0) {
        fillRows(m.bitmap, m.bitsPerPixel, static_cast<uint32_t>(fill));
    }
    return true;
}

bool Image::convertTo(int bitsPerPixel)
{
    Impl& m = *mImpl;
    LockedOperation operation(m.errorText);
    if (!operation.bound() || !m.hasEditableBitmap()) {
        return false;
    }
    if (bitsPerPixel != 24 && bitsPerPixel != 32) {
        return m.fail("invalid argument");
    }
    // Already at the wanted depth: the bitmap stays as it is and the call succeeds.
    if (unsigned(bitsPerPixel) == m.bitsPerPixel) {
        return true;
    }
    FIBITMAP* converted = bitsPerPixel == 24 ? api().FreeImage_ConvertTo24Bits(m.bitmap)
                                             : api().FreeImage_ConvertTo32Bits(m.bitmap);
    if (converted == nullptr) {
        return m.failCall(bitsPerPixel == 24 ? "FreeImage_ConvertTo24Bits" : "FreeImage_ConvertTo32Bits");
    }
    // The resolution is read from the old bitmap, so it has to be copied before replaceBitmap.
    api().FreeImage_SetDotsPerMeterX(converted, api().FreeImage_GetDotsPerMeterX(m.bitmap));
    api().FreeImage_SetDotsPerMeterY(converted, api().FreeImage_GetDotsPerMeterY(m.bitmap));
    m.replaceBitmap(converted);
    return true;
}

// The copy gets the bitmap and the fields that describe it, but no stream or data copy. Errors are
// left in the image being cloned, as there is no new image to ask.
std::unique_ptr<Image> Image::clone()
{
    Impl& m = *mImpl;
    LockedOperation operation(m.errorText);
    if (!operation.bound() || !m.hasBitmap()) {
        return nullptr;
    }
    FIBITMAP* copy = api().FreeImage_Clone(m.bitmap);
    if (copy == nullptr) {
        m.failCall("FreeImage_Clone");
        return nullptr;
    }
    auto image = std::make_unique<Image>();
    Impl& c = *image->mImpl;
    c.bitmap = copy;
    api().FreeImage_SetTransparent(copy, TRUE);
    c.format = m.format;
    c.bitsPerPixel = m.bitsPerPixel;
    c.colorsUsed = m.colorsUsed;
    c.cmyk = m.cmyk;
    return image;
}

bool Image::rescale(int width, int height, int filter)
{
    Impl& m = *mImpl;
    m.errorText.clear();
    if (!m.hasEditableBitmap()) {
        return false;
    }
    const int libraryFilter = imageformat::libraryFilter(filter);
    // An unknown filter number arrives here as a negative library filter. The signs are tested
    // before the casts, as a negative size would otherwise turn into a huge unsigned one.
    if (width < 0 || height < 0 || libraryFilter < 0 || tooManyPixels(unsigned(width), unsigned(height))) {
        return m.fail("invalid argument");
    }
    FIBITMAP* scaled =
        api().FreeImage_Rescale(m.bitmap, width, height, static_cast<FREE_IMAGE_FILTER>(libraryFilter));
    if (scaled == nullptr) {
        return m.failCall("FreeImage_Rescale");
    }
    // The new resolution keeps the physical size.
    const double oldWidth = api().FreeImage_GetWidth(m.bitmap);
    const double oldHeight = api().FreeImage_GetHeight(m.bitmap);
    // Dots per metre scale with the pixel count, and adding 0.5 rounds to the nearest whole
    // number: 2835 at a width of 800 rescaled to 400 gives 1417.5 + 0.5 = 1418.
    api().FreeImage_SetDotsPerMeterX(
        scaled, static_cast<unsigned>(api().FreeImage_GetDotsPerMeterX(m.bitmap) * width / oldWidth + 0.5));
    api().FreeImage_SetDotsPerMeterY(
        scaled, static_cast<unsigned>(api().FreeImage_GetDotsPerMeterY(m.bitmap) * height / oldHeight + 0.5));
    m.replaceBitmap(scaled);
    return true;
}

bool Image::rotate(double angle, int background)
{
    Impl& m = *mImpl;
    m.errorText.clear();
    if (!m.hasEditableBitmap()) {
        return false;
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // range also limits each loop below to about ten rounds.
    if (!(angle >= -3600 && angle <= 3600)) {
        return m.fail("invalid argument");
    }
    // Brings the angle into 0 up to but excluding 360: -90 becomes 270 and 3600 becomes 0. The
    // second loop has to follow the first, because a tiny negative angle plus 360 rounds to
    // exactly 360.
    while (angle < 0) {
        angle += 360;
    }
    while (angle >= 360) {
        angle -= 360;
    }
    const uint32_t colour = static_cast<uint32_t>(background);
    const BYTE index = static_cast<BYTE>(colour);
    RGBQUAD rgb;
    rgb.rgbBlue = static_cast<BYTE>(colour);
    rgb.rgbGreen = static_cast<BYTE>(colour >> 8);
    rgb.rgbRed = static_cast<BYTE>(colour >> 16);
    rgb.rgbReserved = m.bitsPerPixel == 32 ? static_cast<BYTE>(colour >> 24) : 0;
    // The library reads the background in the bitmap's own pixel form: one index byte at 8 bits, a
    // colour at 24 or 32. At other depths null is passed and the background argument has no
    // effect.
    const void* fill = m.bitsPerPixel == 8 ? static_cast<const void*>(&index)
                       : m.bitsPerPixel == 24 || m.bitsPerPixel == 32 ? static_cast<const void*>(&rgb)
                                                                      : nullptr;
    FIBITMAP* rotated = api().FreeImage_Rotate(m.bitmap, angle, fill);
    if (rotated == nullptr) {
        return m.failCall("FreeImage_Rotate");
    }
    // A quarter turn exchanges the axes, so the two resolutions change places. The exact
    // comparison works because whole-degree angles are reduced by 360 without rounding.
    if (angle == 90 || angle == 270) {
        api().FreeImage_SetDotsPerMeterX(rotated, api().FreeImage_GetDotsPerMeterY(m.bitmap));
        api().FreeImage_SetDotsPerMeterY(rotated, api().FreeImage_GetDotsPerMeterX(m.bitmap));
    }
    m.replaceBitmap(rotated);
    return true;
}

// The null test also keeps an image without a bitmap from calling through an entry point that may
// not be bound yet; its width is 0.
unsigned Image::getWidth() const
{
    return mImpl->bitmap != nullptr ? freeimage::api().FreeImage_GetWidth(mImpl->bitmap) : 0;
}

unsigned Image::getHeight() const
{
    return mImpl->bitmap != nullptr ? freeimage::api().FreeImage_GetHeight(mImpl->bitmap) : 0;
}

// The pointer leads into the image's own string, so it holds only until the next operation changes
// the text or the image is destroyed.
const char* Image::getErrorText() const
{
    return mImpl->errorText.c_str();
}

// Pairs with the malloc in save, so the block is released by the same C runtime that allocated it;
// null is accepted.
void Image::freeMemory(void* block)
{
    std::free(block);
}

}  // namespace de::quorvel::nubex
