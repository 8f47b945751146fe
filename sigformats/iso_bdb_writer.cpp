/*
 * Appends one ISO/IEC 19794-7 data block to an IsoOutput. writeBDB checks the signature count,
 * writes the header and calls writeRepresentation once for version 1, or for each chosen signature
 * in version 2. A representation goes over the vectors twice: first for the extremes that fix
 * scale and offsets, then to store the points in 16-bit fields. Version 2 writes its length fields
 * as zeros and patches them once the size is known.
 */
#include <algorithm>
#include <cmath>

#include "sigformats/iso_bdb.h"
#include "sigformats/iso_channels.h"
#include "sigformats/iso_date.h"
#include "sigformats/iso_scaling.h"
#include "sigformats/kv_dynsig_reference.h"
#include "utility/lprintf.h"

namespace {
const char kWriter[] = "writeBDB";
const int64_t kChannelSpan = 65536;

// Extremes of one coordinate over all vectors, in 64 bits: the values are
// 32-bit and their difference may not fit 32 bits.
struct Extremes {
    int64_t min = 0;
    int64_t max = 0;
};

// Scales a coordinate, rounding half away from zero.
int64_t scaled(int64_t value, double scale)
{
    return scale == 1 ? value : static_cast<int64_t>(std::round(static_cast<double>(value) * scale));
}

// What turns scaled coordinates from min to max into stored 16-bit values.
int64_t channelOffset(int64_t min, int64_t max)
{
    // Readers subtract 0x8000, so that offset is kept whenever both ends fit and coordinates
    // return unshifted. Otherwise the range slides just far enough: -40000 to 10000 gets offset
    // 40000 and is stored as 0 to 50000, while 100 to 40000 gets 25535 and ends at 65535. The
    // caller must have brought max - min below 65536 first.
    if (max < kSignedOffset) {
        return min >= -kSignedOffset ? kSignedOffset : -min;
    }
    return 0xFFFF - max;
}

void writeVendorData(IsoOutput& out, const KVDynSigSignature& signature)
{
    // The length goes in front of the block, so it is built apart and copied. With serial "SN-77"
    // it has 4 bytes of tag, records of 4 and 7 bytes and 8 for the serial, 23 in all.
    IsoOutput block;
    block.bytes(kVendorTag, kVendorTagSize);
    block.u8(kVendorFirst);
    block.u16(1);
    block.u8(0);
    block.u8(kVendorDevice);
    block.u16(4);
    block.u32(static_cast<uint32_t>(signature.getDevice()));
    unsigned char serial[KVDynSigSignature::kSerialSize];
    int length = sizeof serial;
    signature.getSerial(serial, &length);
    while (length > 0 && serial[length - 1] == 0) {
        --length;
    }
    if (length > 0) {
        block.u8(kVendorSerial);
        block.u16(static_cast<uint32_t>(length));
        block.bytes(serial, static_cast<size_t>(length));
    }
    out.u16(static_cast<uint32_t>(block.length()));
    out.bytes(block.data(), block.length());
}

void writeCaptureDate(IsoOutput& out, uint32_t timestamp)
{
    // Zero stands for an unknown time and fills the date with 0xFF, so the first second of 1970
    // cannot be recorded.
    if (timestamp == 0) {
        out.u16(0xFFFF);
        for (int i = 0; i < 5; ++i) {
            out.u8(0xFF);
        }
    } else {
        IsoDate date;
        secondsToDate(&date, timestamp);
        out.u16(static_cast<uint32_t>(date.year));
        out.u8(static_cast<uint32_t>(date.month));
        out.u8(static_cast<uint32_t>(date.day));
        out.u8(static_cast<uint32_t>(date.hour));
        out.u8(static_cast<uint32_t>(date.minute));
        out.u8(static_cast<uint32_t>(date.second));
    }
    out.u16(0xFFFF);  // milliseconds unknown
}
}  // namespace

void writeRepresentation(IsoOutput& out, const KVDynSigReference& reference, int index, int iFormat)
{
    // Version 1 may arrive here with index -1, which then means the only signature.
    const KVDynSigSignature& signature = reference.getSignature(index < 0 ? 0 : index);
    const int f = iFormat & kFlagOwnCbeff ? iFormat | kFlagNoVendorData : iFormat;
    const bool v1 = isVersion1(iFormat);
    const size_t start = out.length();
    if (!v1) {
        out.u32(0);
        writeCaptureDate(out, signature.getTimestampSeconds());
        out.u8(signature.getDevice() == 1 ? 1 : 0);  // technology
        out.u16(0);                                  // vendor
        out.u16(0);                                  // type
        out.u8(0);                                   // quality records
    }
    const int count = signature.getVectorCount();
    Extremes x, y;
    for (int i = 0; i < count; ++i) {
        int vx, vy, p, t;
        signature.getVector(i, vx, vy, p, t);
        // The first vector seeds the extremes, so the initial zeros never widen the range. Without
        // vectors they stay 0 and the scale stays 1.
        x.min = i == 0 ? vx : std::min<int64_t>(x.min, vx);
        x.max = i == 0 ? vx : std::max<int64_t>(x.max, vx);
        y.min = i == 0 ? vy : std::min<int64_t>(y.min, vy);
        y.max = i == 0 ? vy : std::max<int64_t>(y.max, vy);
    }
    double scale = 1;
    // One factor serves both axes, to keep the proportions. An axis without extent divides to
    // infinity and leaves the choice to the other. An x range of 0 to 131070 gives 65535 / 131070
    // = 0.5.
    if (x.max - x.min >= kChannelSpan || y.max - y.min >= kChannelSpan) {
        scale = std::min(65535.0 / static_cast<double>(x.max - x.min),
                         65535.0 / static_cast<double>(y.max - y.min));
        // When both ends round outwards the span would reach 65536 and one
        // end would wrap around: scale one step less then.
        if (scaled(x.max, scale) - scaled(x.min, scale) >= kChannelSpan
            || scaled(y.max, scale) - scaled(y.min, scale) >= kChannelSpan) {
            // For -1 to 131069 the factor 0.5 rounds the ends to -1 and 65535, which are 65536
            // apart; with 65534 they become 0 and 65534.
            scale = std::min(65534.0 / static_cast<double>(x.max - x.min),
                             65534.0 / static_cast<double>(y.max - y.min));
        }
    }
    const int64_t sxMin = scaled(x.min, scale), sxMax = scaled(x.max, scale);
    const int64_t syMin = scaled(y.min, scale), syMax = scaled(y.max, scale);
    const int64_t xOffset = channelOffset(sxMin, sxMax);
    const int64_t yOffset = channelOffset(syMin, syMax);

    const bool times = signature.hasTimes();
    const int sampleRate = signature.getSampleRate();
    const int maxPressure = signature.getMaxPressure();
    // X, Y and F, plus T if the points have times or DT if only a sample rate is known.
    // Descriptions and point values below must keep this order of bits, high to low.
    out.u16(times ? 0xC140 : (sampleRate > 0 ? 0xC0C0 : 0xC040));
    // The resolution shrinks with the coordinates, so the physical size stays the same.
    writeScaling(out, signature.getResolution() * scale, f);
    writeScaling(out, signature.getResolution() * scale, f);
    if (times) {
        out.u8(kPreScaling);
        encodeScaling(out, 1000);
    } else if (sampleRate > 0) {
        out.u8(kPreScaling | kPreConstant);
        encodeScaling(out, sampleRate);
    }
    out.u8(kPreMinimum | kPreMaximum);
    out.u16(0);
    out.u16(static_cast<uint32_t>(maxPressure));
    if (v1) {
        out.u8(0);
        out.u8(f & kFlagNoVendorData ? 0x00 : 0x80);
    }
    out.u24(static_cast<uint32_t>(count));
    const double pressureScale = (static_cast<double>(maxPressure) + 1) / 1024;
    for (int i = 0; i < count; ++i) {
        int vx, vy, p, t;
        signature.getVector(i, vx, vy, p, t);
        const int64_t sy = scaled(vy, scale);
        out.u16(static_cast<uint32_t>(scaled(vx, scale) + xOffset));
        // Mirroring swaps syMin and syMax and stays between them, so yOffset suits both
        // directions. With 200 to 253, 210 becomes 243.
        out.u16(static_cast<uint32_t>((f & kFlagOwnCbeff ? sy : syMax + syMin - sy) + yOffset));
        if (times) {
            out.u16(static_cast<uint32_t>(t));  // milliseconds modulo 65536
        }
        out.u16(static_cast<uint32_t>(static_cast<int64_t>(std::trunc(p * pressureScale + 0.5))));
    }
    if (!(f & kFlagNoVendorData)) {
        writeVendorData(out, signature);
    } else if (!v1) {
        out.u16(0);
    }
    if (!v1) {
        out.patch32(start, static_cast<uint32_t>(out.length() - start));
    }
}

int writeBDB(IsoOutput& out, const KVDynSigReference& reference, int index, int iFormat)
{
    const bool v1 = isVersion1(iFormat);
    const int count = reference.getSignatureCount();
    if (v1 && index == -1 && count != 1) {
        lprintf(2, "%s(): cannot put more than one signature into version 1 BDB\n", kWriter);
        return -1;
    }
    if (!v1 && index == -1 && count > 65535) {
        lprintf(2, "%s(): cannot put more than 65535 signature into version 2 BDB\n", kWriter);
        return -1;
    }
    try {
        // The output may already hold wrapper bytes, so the length is patched relative to this
        // position.
        const size_t start = out.length();
        out.bytes("SDI", 4);
        out.bytes(v1 ? " 10" : "020", 4);
        if (v1) {
            writeRepresentation(out, reference, index, iFormat);
            return 0;
        }
        out.u32(0);
        out.u16(static_cast<uint32_t>(index == -1 ? count : 1));
        out.u8(0);  // certification flag
        if (index == -1) {
            for (int i = 0; i < count; ++i) {
                writeRepresentation(out, reference, i, iFormat);
            }
        } else {
            writeRepresentation(out, reference, index, iFormat);
        }
        out.patch32(start + 8, static_cast<uint32_t>(out.length() - start));
        return 0;
    } catch (const CannotScale& e) {
        // Bytes appended before the failure stay in the output, which must not be used after -1.
        lprintf(2, "%s(): cannot encode scaling factor %g\n", kWriter, e.value);
        return -1;
    }
}
