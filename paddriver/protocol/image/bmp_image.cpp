/*
 * Implements the BMP accessors and setters on top of a hidden Impl, whose mode decides what a call
 * may do. The view constructors store the caller's pointer and parse at once through read(); a new
 * image starts empty and only marks itself for rebuilding. Setters check the mode first, then
 * change the cached field, the caller's bytes or both, and changes to a new image raise the
 * rebuild flag. The getters for file data run build() first in that mode, because sizes and
 * offsets are only meaningful after it.
 */
#include "paddriver/protocol/image/bmp_image.h"

#include <climits>
#include <cstring>

#include "foundation/stream/data_output_stream.h"
#include "foundation/stream/fixed_memory_output_stream.h"
#include "paddriver/protocol/image/bmp_image_impl.h"

using de::quorvel::nubex::DataOutputStream;
using de::quorvel::nubex::FixedMemoryOutputStream;
using de::quorvel::nubex::MemoryOutputStream;

namespace {

constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kBlack = 0x00000000;

// Info-header offsets of the fields a writable view patches.
constexpr int kXPelsField = 24;
constexpr int kYPelsField = 28;
constexpr int kClrUsedField = 32;
constexpr int kClrImportantField = 36;

}  // namespace

BmpImage::Impl::Impl(Mode mode, int withFileHeader)
    : mode(mode), fileHeader(withFileHeader ? 1 : 0), file(std::make_unique<MemoryOutputStream>())
{
}

// Copying a view copies its pointers, so both images look at the same caller's memory and a
// writable copy patches the same bytes. The output stream is not copied: each Impl owns one, and
// the copy of a new image starts with rebuild set because its stream is still empty.
BmpImage::Impl::Impl(const Impl& other)
    : mode(other.mode), fileHeader(other.fileHeader), state(other.state),
      rebuild(other.mode == kNew ? true : other.rebuild), buffer(other.buffer),
      writableBuffer(other.writableBuffer), length(other.length), bfSize(other.bfSize),
      bfOffBits(other.bfOffBits), biSize(other.biSize), width(other.width), height(other.height),
      topDown(other.topDown), planes(other.planes), bitCount(other.bitCount),
      compression(other.compression), sizeImage(other.sizeImage), xPelsPerMeter(other.xPelsPerMeter),
      yPelsPerMeter(other.yPelsPerMeter), clrUsed(other.clrUsed), clrImportant(other.clrImportant),
      paletteOffset(other.paletteOffset), pixels(other.pixels), palette(other.palette),
      file(std::make_unique<MemoryOutputStream>())
{
}

// Rounds a row up to a multiple of four bytes. The width is widened to 64 bits first, so neither
// the rounding nor 4 * w wraps. With 1 bit and width 10, (10 + 31) >> 5 is 1, giving 4 bytes; with
// 24 bits and width 9, 27 + 3 is 30, cut down to 28.
uint64_t BmpImage::Impl::stride() const
{
    const uint64_t w = width;
    switch (bitCount) {
    case 1:
        return ((w + 31) >> 5) * 4;
    case 4:
        return ((w + 7) >> 3) * 4;
    case 8:
        return (w + 3) & ~uint64_t(3);
    case 16:
        return ((w + 1) >> 1) * 4;
    case 24:
        return (3 * w + 3) & ~uint64_t(3);
    case 32:
        return 4 * w;
    default:
        return 0;
    }
}

bool BmpImage::Impl::patch(int64_t offset, uint32_t value, int size)
{
    // The sum is done in 64 bits, so a large offset cannot wrap past the test. For null data
    // length is 0, and the patch fails here before the pointer is used.
    if (offset < 0 || offset + size > length) {
        return false;
    }
    FixedMemoryOutputStream target(writableBuffer + offset, uint64_t(size));
    DataOutputStream out(target);
    if (size == 2) {
        out.writeUInt16(uint16_t(value));
    } else {
        out.writeUInt32(value);
    }
    return true;
}

BmpImage::BmpImage(const uint8_t* data, int length, int withFileHeader)
    : mImpl(std::make_unique<Impl>(Impl::kReadOnly, withFileHeader))
{
    // writableBuffer stays null in this mode, so a setter must rule out kReadOnly before it
    // reaches patch() or a memcpy.
    mImpl->buffer = data;
    mImpl->length = data != nullptr ? length : 0;
    mImpl->read();
}

BmpImage::BmpImage(uint8_t* data, int length, int withFileHeader)
    : mImpl(std::make_unique<Impl>(Impl::kWritable, withFileHeader))
{
    mImpl->buffer = data;
    mImpl->writableBuffer = data;
    mImpl->length = data != nullptr ? length : 0;
    mImpl->read();
}

BmpImage::BmpImage(int withFileHeader) : mImpl(std::make_unique<Impl>(Impl::kNew, withFileHeader))
{
    mImpl->rebuild = true;
}

BmpImage::BmpImage(const BmpImage& other) : mImpl(std::make_unique<Impl>(*other.mImpl)) {}

BmpImage& BmpImage::operator=(const BmpImage& other)
{
    if (this != &other) {
        // The copy is finished before the old Impl is released, so a failed allocation leaves the
        // image as it was.
        mImpl = std::make_unique<Impl>(*other.mImpl);
    }
    return *this;
}

BmpImage::~BmpImage() = default;

int BmpImage::getState() const
{
    const Impl& m = *mImpl;
    if (m.mode != Impl::kNew) {
        return m.state;
    }
    // A new image has no parsed state; it is worked out from the current fields on each call.
    if (m.width == 0 || m.height == 0 || m.stride() == 0 || m.planes != 1) {
        return kUnreadable;
    }
    // The setters keep width and height below 2^31, so a row stays below 2^33 bytes and the
    // product fits 64 bits.
    return m.pixels.size() >= m.stride() * m.height ? kComplete : kHeaders;
}

int BmpImage::getWidth() const { return int(mImpl->width); }
int BmpImage::getHeight() const { return int(mImpl->height); }
bool BmpImage::isTopDown() const { return mImpl->topDown; }
int BmpImage::getPlanes() const { return int(mImpl->planes); }
int BmpImage::getBitCount() const { return int(mImpl->bitCount); }
uint32_t BmpImage::getCompression() const { return mImpl->compression; }
uint32_t BmpImage::getSizeImage() const { return mImpl->sizeImage; }
int BmpImage::getXPelsPerMeter() const { return mImpl->xPelsPerMeter; }
int BmpImage::getYPelsPerMeter() const { return mImpl->yPelsPerMeter; }
uint32_t BmpImage::getClrUsed() const { return mImpl->clrUsed; }
uint32_t BmpImage::getClrImportant() const { return mImpl->clrImportant; }

int BmpImage::getStride() const
{
    const uint64_t stride = mImpl->stride();
    return stride <= INT_MAX ? int(stride) : 0;
}

uint32_t BmpImage::getPaletteEntry(unsigned index) const
{
    return index < mImpl->palette.size() ? mImpl->palette[index] : 0;
}

unsigned BmpImage::getPaletteSize() const { return unsigned(mImpl->palette.size()); }

const uint8_t* BmpImage::getData()
{
    Impl& m = *mImpl;
    if (m.mode != Impl::kNew) {
        return m.buffer;
    }
    return m.build() ? m.file->getData() : nullptr;
}

int BmpImage::getFileSize()
{
    // A view answers from the parsed field without reaching build(); 0 tells that a new image
    // could not be built.
    return mImpl->mode != Impl::kNew || mImpl->build() ? int(mImpl->bfSize) : 0;
}

int BmpImage::getInfoSize()
{
    return mImpl->mode != Impl::kNew || mImpl->build() ? int(mImpl->biSize) : 0;
}

int BmpImage::getPixelOffset()
{
    return mImpl->mode != Impl::kNew || mImpl->build() ? int(mImpl->bfOffBits) : 0;
}

const uint8_t* BmpImage::getPixels()
{
    const uint8_t* data = getData();
    return data != nullptr ? data + mImpl->bfOffBits : nullptr;
}

namespace {

// Stores a field that only a new image can set.
template <typename T>
bool setNewImageField(BmpImage::Impl& m, T& field, T value, bool valid)
{
    // valid is the caller's range check on the original signed value. The conversion to T has
    // already taken place, but a rejected value is not stored.
    if (m.mode != BmpImage::Impl::kNew || !valid) {
        return false;
    }
    field = value;
    m.rebuild = true;
    return true;
}

// Stores a field settable in a writable view and a new image.
template <typename T>
bool setViewField(BmpImage::Impl& m, T& field, T value, int infoField)
{
    if (m.mode == BmpImage::Impl::kReadOnly) {
        return false;
    }
    // The buffer is patched before the field changes, so a patch that does not fit leaves both
    // untouched.
    if (m.mode == BmpImage::Impl::kWritable && !m.patch(m.infoOffset(infoField), uint32_t(value), 4)) {
        return false;
    }
    field = value;
    m.rebuild = m.mode == BmpImage::Impl::kNew;
    return true;
}

}  // namespace

bool BmpImage::setWidth(int width)
{
    return setNewImageField(*mImpl, mImpl->width, uint32_t(width), width >= 0);
}

bool BmpImage::setHeight(int height)
{
    return setNewImageField(*mImpl, mImpl->height, uint32_t(height), height >= 0);
}

bool BmpImage::setTopDown(int flag)
{
    // Only 1 turns the flag on; another non-zero value such as 2 gives a bottom-up image.
    return setNewImageField(*mImpl, mImpl->topDown, flag == 1, true);
}

bool BmpImage::setPlanes(int planes)
{
    return setNewImageField(*mImpl, mImpl->planes, uint32_t(planes), planes >= 0 && planes <= 0xFFFF);
}

bool BmpImage::setBitCount(int bitCount)
{
    Impl& m = *mImpl;
    if (!setNewImageField(m, m.bitCount, uint32_t(bitCount), bitCount >= 0 && bitCount <= 0xFFFF)) {
        return false;
    }
    if (bitCount == 1 || bitCount == 4 || bitCount == 8) {
        const size_t entries = size_t(1) << bitCount;
        // Existing entries keep their colours and a longer palette is not cut. Going to 4 bits
        // after setSize() leaves white and black at 0 and 1 and adds 14 whites.
        if (m.palette.size() < entries) {
            m.palette.resize(entries, kWhite);
        }
    }
    return true;
}

bool BmpImage::setCompression(uint32_t compression)
{
    return setNewImageField(*mImpl, mImpl->compression, compression, true);
}

bool BmpImage::setXPelsPerMeter(int value)
{
    return value >= 0 && setViewField(*mImpl, mImpl->xPelsPerMeter, int32_t(value), kXPelsField);
}

bool BmpImage::setYPelsPerMeter(int value)
{
    return value >= 0 && setViewField(*mImpl, mImpl->yPelsPerMeter, int32_t(value), kYPelsField);
}

bool BmpImage::setClrUsed(uint32_t value)
{
    return setViewField(*mImpl, mImpl->clrUsed, value, kClrUsedField);
}

bool BmpImage::setClrImportant(uint32_t value)
{
    return setViewField(*mImpl, mImpl->clrImportant, value, kClrImportantField);
}

bool BmpImage::setPaletteEntry(unsigned index, uint32_t value)
{
    Impl& m = *mImpl;
    if (m.mode == Impl::kReadOnly || index >= m.palette.size()) {
        return false;
    }
    // Entries are four bytes apart: behind a file header and a 40-byte info header, entry 1 lies
    // at 54 + 4 = 58.
    if (m.mode == Impl::kWritable && !m.patch(m.paletteOffset + 4 * int64_t(index), value, 4)) {
        return false;
    }
    m.palette[index] = value;
    m.rebuild = m.mode == Impl::kNew;
    return true;
}

bool BmpImage::setSize(int width, int height)
{
    Impl& m = *mImpl;
    if (m.mode != Impl::kNew || width < 0 || height < 0) {
        return false;
    }
    // Header fields and palette are reset, but pixel bytes set earlier stay, so the state can be
    // complete at once when there are enough of them.
    m.width = uint32_t(width);
    m.height = uint32_t(height);
    m.biSize = Impl::kInfoHeaderSize;
    m.bfOffBits = 0;
    m.topDown = false;
    m.planes = 1;
    m.bitCount = 1;
    m.compression = 0;
    m.sizeImage = 0;
    m.xPelsPerMeter = 0;
    m.yPelsPerMeter = 0;
    m.clrUsed = 0;
    m.clrImportant = 0;
    m.palette = {kWhite, kBlack};
    m.rebuild = true;
    return true;
}

bool BmpImage::setPixels(unsigned position, const uint8_t* bytes, unsigned count)
{
    Impl& m = *mImpl;
    // Comparing with UINT_MAX - count avoids a 32-bit sum that could wrap.
    if ((count != 0 && bytes == nullptr) || position > UINT_MAX - count) {
        return false;
    }
    const uint64_t end = uint64_t(position) + count;
    if (m.mode == Impl::kNew) {
        // A gap before position is filled with zeros. A count of 0 still grows the vector to
        // position bytes, and the null pointer allowed in that case is not passed to memcpy.
        if (m.pixels.size() < end) {
            m.pixels.resize(end);
        }
        if (count != 0) {
            std::memcpy(m.pixels.data() + position, bytes, count);
        }
        m.rebuild = true;
        return true;
    }
    // An unreadable view is refused because its pixel offset may not have been read or checked.
    // The limit is the buffer's length, not the end of the pixel rows.
    if (m.mode == Impl::kReadOnly || m.state == kUnreadable || m.bfOffBits + end > uint64_t(m.length)) {
        return false;
    }
    if (count != 0) {
        std::memcpy(m.writableBuffer + m.bfOffBits + position, bytes, count);
    }
    return true;
}
