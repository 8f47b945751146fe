/*
 * Holds the description of a pad and converts its sizes between points and millimetres.
 * KVTabletInformation reads the record behind m_impl, and KVTabletCapabilities adds the setters
 * that fill it. Sizes are kept in both units: each size setter derives the other unit from the
 * logical resolution at that moment, so the resolution has to be set first. Getters that can fail
 * return a status code and deliver their result through a pointer; an unset text or serial is
 * reported as UNSUPPORTED_ERR.
 */
#include "padaccess/pad/tablet_information.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "padaccess/pad/status_codes.h"
#include "utility/lprintf.h"

namespace harvox::padaccess {

namespace {

// The same numbers steer behaviour elsewhere: kind 3 is the one for which KVTabletBase scales its
// clip rectangle.
const char* lcdKindName(int kind)
{
    switch (kind) {
    case 0:
        return "Unknown";
    case 1:
        return "None";
    case 2:
        return "yes, Extern lcd";
    case 3:
        return "yes, Full screen";
    default:
        return "Ooops - illegal value";
    }
}

// For short number texts only: snprintf cuts the result at 63 characters. A pattern with one
// placeholder ignores b, so callers pass 0 there.
std::string format(const char* pattern, int a, int b)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// Dividing the dpi by 25.4 gives points per millimetre, and 0.5 rounds the positive result. At 254
// dpi, 127 points are 12.7 mm and become 13.
int roundedMm(int points, int resolution)
{
    // No resolution yet: the millimetres cannot follow from the points.
    return resolution == 0 ? 0 : static_cast<int>(points / (resolution / 25.4) + 0.5);
}

}  // namespace

// Each object allocates a record of its own, which the destructor deletes; two objects must never
// share the pointer.
KVTabletInformation::KVTabletInformation() : m_impl(new KVTabletInformationImpl) {}

KVTabletInformation::~KVTabletInformation()
{
    delete m_impl;
}

int KVTabletInformation::getHardwareHandleName(std::string* out) const
{
    // An empty name stands for "not set", and *out is then left unchanged.
    if (m_impl->m_hwHandleName.empty()) {
        lprintf3("%s(): Hardware handle name is not supported for this device\n",
                 "KVTabletInformationImpl::getHardwareHandleName");
        return UNSUPPORTED_ERR;
    }
    *out = m_impl->m_hwHandleName;
    return 0;
}

int KVTabletInformation::getDevicePathname(std::string* out) const
{
    if (m_impl->m_devicePathname.empty()) {
        lprintf3("%s(): not supported for this device\n", "KVTabletInformationImpl::getDevicePathname");
        return UNSUPPORTED_ERR;
    }
    *out = m_impl->m_devicePathname;
    return 0;
}

// Returns the number of serial bytes, or a negative code. Callers must test the sign before using
// the result as a length.
int KVTabletInformation::getSerial(uint8_t* buffer, int length) const
{
    static const char kName[] = "KVTabletInformationImpl::getSerial";
    if (buffer == nullptr) {
        lprintf3("%s(): wrong parameter, pchSerial = NULL\n", kName);
        return PARAMETER_ERR;
    }
    if (length > 0) {
        // Cleared ahead of the remaining checks, so even a failed call leaves zeros and no old
        // bytes. A 2-byte serial in an 8-byte buffer is followed by six zeros.
        std::memset(buffer, 0, static_cast<size_t>(length));
    }
    const int count = static_cast<int>(m_impl->m_serial.size());
    // Tested before the empty case; a negative length therefore ends here even without a serial,
    // and never reaches the copy.
    if (length < count) {
        lprintf3("%s(): buffer too small, %d < %d bytes\n", kName, length, count);
        return MEMORY_ERR;
    }
    if (count == 0) {
        lprintf3("%s(): Serial Number is not supported for this device\n", kName);
        return UNSUPPORTED_ERR;
    }
    std::memcpy(buffer, m_impl->m_serial.data(), static_cast<size_t>(count));
    return count;
}

int KVTabletInformation::getPhysicalSize(int* width, int* height) const
{
    if (width == nullptr || height == nullptr) {
        lprintf3("%s(): wrong parameter piWidth(%p) or piHeight(%p)\n", "KVTabletInformationImpl::getPhysicalSize",
                 static_cast<void*>(width), static_cast<void*>(height));
        return PARAMETER_ERR;
    }
    *width = m_impl->m_sizeMm[0];
    *height = m_impl->m_sizeMm[1];
    return 0;
}

// With physical set, gives the size in points at the physical resolution, otherwise at the logical
// one. Stored points are preferred; millimetres are the fallback.
int KVTabletInformation::getTabletSize(int* width, int* height, bool physical) const
{
    if (width == nullptr || height == nullptr) {
        lprintf3("%s(): wrong parameter piWidth(%p) or piHeight(%p)\n", "KVTabletInformationImpl::getTabletSize",
                 static_cast<void*>(width), static_cast<void*>(height));
        return PARAMETER_ERR;
    }
    const KVTabletInformationImpl& r = *m_impl;
    // Both axes must be known. If one is 0, width and height are both worked out from millimetres,
    // so they come from the same source.
    const bool havePoints = r.m_sizePx[0] != 0 && r.m_sizePx[1] != 0;
    for (int i = 0; i < 2; ++i) {
        int value;
        if (physical) {
            value = havePoints ? r.m_sizePx[i] : static_cast<int>(r.m_sizeMm[i] * r.m_physResolution / 25.4);
        } else if (havePoints && r.m_physResolution != 0) {
            // Rescales the points by the ratio of the resolutions: 10000 points at 2540 dpi become
            // 5000 at a logical 1270. The check for a zero physical resolution guards this
            // division.
            value = static_cast<int>(static_cast<double>(r.m_sizePx[i] * r.m_logResolution) / r.m_physResolution);
        } else {
            // Cuts off the fraction, unlike the size setters, which round: 10 mm at 1000 dpi is
            // 393.7 and gives 393.
            value = static_cast<int>(r.m_sizeMm[i] * r.m_logResolution / 25.4);
        }
        *(i == 0 ? width : height) = value;
    }
    return 0;
}

int KVTabletInformation::getLcdSize(int* width, int* height) const
{
    if (width == nullptr || height == nullptr) {
        return PARAMETER_ERR;
    }
    *width = m_impl->m_lcdSize[0];
    *height = m_impl->m_lcdSize[1];
    return 0;
}

int KVTabletInformation::getLcdOffset(int* x, int* y) const
{
    if (x == nullptr || y == nullptr) {
        return PARAMETER_ERR;
    }
    *x = m_impl->m_lcdOffset[0];
    *y = m_impl->m_lcdOffset[1];
    return 0;
}

// Fills four ints as left, top, right and bottom, not as a size. An offset of 10, 20 with a size
// of 320 by 240 gives 10, 20, 330, 260.
int KVTabletInformation::getLcdRect(int* rect) const
{
    if (rect == nullptr) {
        return PARAMETER_ERR;
    }
    rect[0] = m_impl->m_lcdOffset[0];
    rect[1] = m_impl->m_lcdOffset[1];
    rect[2] = m_impl->m_lcdOffset[0] + m_impl->m_lcdSize[0];
    rect[3] = m_impl->m_lcdOffset[1] + m_impl->m_lcdSize[1];
    return 0;
}

int KVTabletInformation::getColorDepth(int* depth) const
{
    if (depth == nullptr) {
        return PARAMETER_ERR;
    }
    *depth = m_impl->m_colorDepth;
    return 0;
}

// One difference is enough for false. setDeviceCapabilities() skips all work on true, so a new
// field whose change must take effect has to be added to this chain by hand.
bool KVTabletInformation::equals(const KVTabletInformation& other) const
{
    const KVTabletInformationImpl& a = *m_impl;
    const KVTabletInformationImpl& b = *other.m_impl;
    return a.m_driverName == b.m_driverName && a.m_deviceName == b.m_deviceName && a.m_modulName == b.m_modulName &&
           a.m_className == b.m_className && a.m_configuration == b.m_configuration && a.m_deviceId == b.m_deviceId &&
           a.m_driverId == b.m_driverId && a.m_logResolution == b.m_logResolution &&
           a.m_physResolution == b.m_physResolution && a.m_logSampleRate == b.m_logSampleRate &&
           a.m_physSampleRate == b.m_physSampleRate && a.m_maxPressure == b.m_maxPressure &&
           a.m_sizeMm[0] == b.m_sizeMm[0] && a.m_sizeMm[1] == b.m_sizeMm[1] && a.m_lcdSize[0] == b.m_lcdSize[0] &&
           a.m_lcdSize[1] == b.m_lcdSize[1] && a.m_lcdOffset[0] == b.m_lcdOffset[0] &&
           a.m_lcdOffset[1] == b.m_lcdOffset[1] && a.m_serial == b.m_serial && a.m_factoryId == b.m_factoryId &&
           a.m_extraValue == b.m_extraValue && a.m_lcdKind == b.m_lcdKind &&
           a.m_rateAdjustable == b.m_rateAdjustable && a.m_displayFlag == b.m_displayFlag &&
           a.m_polling == b.m_polling && a.m_hwHandleName == b.m_hwHandleName &&
           a.m_devicePathname == b.m_devicePathname && a.m_featureFlags == b.m_featureFlags;
}

// Builds one line for people to read. Serial, factory id, handle name and path appear only when
// set.
std::string KVTabletInformation::toString() const
{
    const KVTabletInformationImpl& r = *m_impl;
    std::string line = "Driver: " + r.m_driverName + ", Class: " + r.m_className + ", Device: " + r.m_deviceName;
    line += ", Size: " + format("%d * %d [mm]", r.m_sizeMm[0], r.m_sizeMm[1]);
    line += ", phys. Resolution: " + format("%d [dpi]", r.m_physResolution, 0);
    line += ", log. Resolution: " + format("%d [dpi]", r.m_logResolution, 0);
    line += ", phys. SampleRate: " + format("%d [hz]", r.m_physSampleRate, 0);
    line += ", log. SampleRate: " + format("%d [hz]", r.m_logSampleRate, 0);
    line += ", MaxPressure: " + std::to_string(r.m_maxPressure);
    line += std::string(", LCD: ") + lcdKindName(r.m_lcdKind);
    // Kinds 0 and 1 mean unknown and none, so there is no display whose place and size could be
    // printed.
    if (r.m_lcdKind > 1) {
        line += ", LCD offset: " + format("%d * %d", r.m_lcdOffset[0], r.m_lcdOffset[1]);
        line += ", size: " + format("%d * %d [pix]", r.m_lcdSize[0], r.m_lcdSize[1]);
    }
    if (!r.m_serial.empty()) {
        line += ", Serial: ";
        for (const uint8_t byte : r.m_serial) {
            // Two digits for each byte keep the leading zero: the bytes 7 and 10 print as 070a.
            line += format("%02x", byte, 0);
        }
    }
    if (!r.m_factoryId.empty()) {
        // Added as characters, not as hex digits like the serial.
        line += ", Factory ID: " + std::string(r.m_factoryId.begin(), r.m_factoryId.end());
    }
    if (!r.m_hwHandleName.empty()) {
        line += ", HwHandleName: " + r.m_hwHandleName;
    }
    if (!r.m_devicePathname.empty()) {
        line += ", DevicePathname: " + r.m_devicePathname;
    }
    return line;
}

// Copies the bytes, so the caller's buffer may go afterwards. A length of 0 makes the range empty
// and clears the serial, after which getSerial() reports it as unsupported.
void KVTabletCapabilities::setSerial(const uint8_t* bytes, int length)
{
    m_impl->m_serial.assign(bytes, length > 0 && bytes != nullptr ? bytes + length : bytes);
}

void KVTabletCapabilities::setFactoryId(const uint8_t* bytes, int length)
{
    m_impl->m_factoryId.assign(bytes, length > 0 && bytes != nullptr ? bytes + length : bytes);
}

void KVTabletCapabilities::setLcdSize(int width, int height)
{
    m_impl->m_lcdSize[0] = width;
    m_impl->m_lcdSize[1] = height;
}

void KVTabletCapabilities::setLcdOffset(int x, int y)
{
    m_impl->m_lcdOffset[0] = x;
    m_impl->m_lcdOffset[1] = y;
}

// Changes the resolution only. Sizes already stored are not worked out again, so set them after
// this call.
void KVTabletCapabilities::setResolution(int dpi, bool physicalToo)
{
    m_impl->m_logResolution = dpi;
    if (physicalToo) {
        m_impl->m_physResolution = dpi;
    }
}

// A physical rate also becomes the logical one, which keeps the logical rate from staying above
// it.
void KVTabletCapabilities::setSampleRate(int rate, bool physical)
{
    if (physical) {
        m_impl->m_physSampleRate = rate;
        m_impl->m_logSampleRate = rate;
    } else if (m_impl->m_rateAdjustable && rate <= m_impl->m_physSampleRate) {
        m_impl->m_logSampleRate = rate;
    }
}

// Keeps the millimetres as given and derives points: 10 mm at 500 dpi is 196.85, rounded to 197.
// With a resolution of 0 the points become 0, and getTabletSize() then falls back to millimetres.
void KVTabletCapabilities::setPhysicalSize(int widthMm, int heightMm)
{
    const int resolution = m_impl->m_logResolution;
    m_impl->m_sizeMm[0] = widthMm;
    m_impl->m_sizeMm[1] = heightMm;
    m_impl->m_sizePx[0] = static_cast<int>(widthMm * resolution / 25.4 + 0.5);
    m_impl->m_sizePx[1] = static_cast<int>(heightMm * resolution / 25.4 + 0.5);
}

// The reverse of setPhysicalSize(): the points are exact and the millimetres are rounded, or 0
// while no resolution is set.
void KVTabletCapabilities::setTabletSize(int width, int height)
{
    m_impl->m_sizePx[0] = width;
    m_impl->m_sizePx[1] = height;
    m_impl->m_sizeMm[0] = roundedMm(width, m_impl->m_logResolution);
    m_impl->m_sizeMm[1] = roundedMm(height, m_impl->m_logResolution);
}

void KVTabletCapabilities::setImageFormat(const std::string& name)
{
    // Two spellings of one format share a number, as jpg and jpeg do with 4.
    static const struct {
        const char* name;
        int format;
    } kFormats[] = {{"bmp", 2}, {"gif", 3}, {"jpg", 4}, {"jpeg", 4}, {"png", 5}, {"tif", 6}, {"tiff", 6}};
    for (const auto& known : kFormats) {
        if (strcasecmp(name.c_str(), known.name) == 0) {
            m_impl->m_imageFormat = known.format;
            return;
        }
    }
    lprintf2("%s(%s): unsupported format, using BMP\n", "KVTabletInformationImpl::setImageFormat", name.c_str());
    // The same number as "bmp" in the table, so an unknown name still leaves a usable format
    // behind.
    m_impl->m_imageFormat = 2;
}

// Assigns the contents of the record, not the pointer, so both objects keep and later delete their
// own. The copy takes in all fields, also those that equals() does not look at.
void KVTabletCapabilities::copyFrom(const KVTabletInformation& other)
{
    *m_impl = *other.m_impl;
}

}  // namespace harvox::padaccess
