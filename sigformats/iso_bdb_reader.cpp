/*
 * Turns one BDB into signatures of a KVDynSigReference. readBDB checks the header, then takes each
 * representation in turn: a version 2.0 header gives the capture date, and readBody reads the
 * channel descriptions and samples and adds the signature. They share one IsoInput cursor, so the
 * order of the calls is the order of the octets, and even ignored fields must be consumed. The
 * flag word w is shared too: it decides mirroring, the unit of the scaling and the use of vendor
 * data. A failure ends the reading, but signatures added before it stay in the reference.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "sigformats/byte_order.h"
#include "sigformats/iso_bdb.h"
#include "sigformats/iso_channels.h"
#include "sigformats/iso_date.h"
#include "sigformats/iso_scaling.h"
#include "sigformats/kv_dynsig_reference.h"
#include "utility/lprintf.h"

namespace {
const char kReader[] = "readBDB";

// The description of one channel as readChannels fills it. The default scaling of 1 lets the
// maximum pressure be divided by it even when the F channel gives no scaling; hasScaling tells the
// two cases apart where it matters.
struct Channel {
    bool included = false;
    unsigned preamble = 0;
    bool hasScaling = false;
    double scaling = 1;
    bool hasMin = false;
    int64_t min = 0;
    bool hasMax = false;
    int64_t max = 0;

    bool constant() const { return (preamble & kPreConstant) != 0; }
};

// The raw values of one sample, in 64 bits so that the later shifts, mirroring and products cannot
// overflow. time stays at -1, meaning no time, when there is neither a T channel nor a varying DT
// channel.
struct Sample {
    int64_t x = 0;
    int64_t y = 0;
    int64_t pressure = 0;
    int64_t time = -1;
    int64_t contact = 0;
};

// Truncates towards zero and keeps the result within 32 bits.
int toInt(double value)
{
    // The negated comparisons also catch NaN, for which every comparison is false: it ends here as
    // the smallest int instead of reaching the cast, which is undefined for values outside the
    // range of int.
    if (!(value > std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    if (!(value < std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(value);
}

int clampInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

// S takes one octet, the other channels two. Signed channels are stored with an offset of 0x8000,
// so an X of 0x800A reads as 10 and 0x7FF6 as -10.
int64_t readValue(IsoInput& in, int bit)
{
    if (bit == kChannelS) {
        return in.u8();
    }
    int64_t value = in.u16();
    return isSignedChannel(bit) ? value - kSignedOffset : value;
}

// Reads the channel descriptions; 0 or -1 (logged).
int readChannels(IsoInput& in, unsigned inclusion, Channel* channels)
{
    // Descriptions follow each other from bit 15 down to bit 0, the same order as the values
    // within a sample.
    for (int bit = 15; bit >= 0; --bit) {
        Channel& c = channels[bit];
        c.included = (inclusion >> bit & 1) != 0;
        if (!c.included) {
            continue;
        }
        c.preamble = in.u8();
        if (bit == kChannelS && (c.preamble & 0xF0) != 0) {
            lprintf(2, "%s(): bad data, channel %d has channel attributes\n", kReader, bit);
            return -1;
        }
        if (c.preamble & kPreScaling) {
            c.hasScaling = true;
            c.scaling = decodeScaling(in.u16());
        }
        if (c.preamble & kPreMinimum) {
            c.hasMin = true;
            c.min = readValue(in, bit);
        }
        if (c.preamble & kPreMaximum) {
            c.hasMax = true;
            c.max = readValue(in, bit);
        }
        // Average and deviation are not used, but their octets must be consumed or the next
        // channel would be read from the wrong place.
        if (c.preamble & kPreAverage) {
            readValue(in, bit);
        }
        if (c.preamble & kPreDeviation) {
            in.u16();
        }
        if (c.preamble & kPreReserved) {
            lprintf(2, "%s(): bad data, reserved bit set for preamble of channel %d\n", kReader, bit);
            return -1;
        }
        if (c.hasMin && c.hasMax && c.min > c.max) {
            lprintf(2, "%s(): bad data, minimum %d > maximum %d for channel %d\n", kReader,
                    static_cast<int>(c.min), static_cast<int>(c.max), bit);
            return -1;
        }
    }
    return 0;
}

// Version 1.0 data that departs from this system's own conventions is read
// with the ISO ones.
bool departsFromOwnConventions(unsigned inclusion, const Channel* channels)
{
    const Channel& x = channels[kChannelX];
    const Channel& y = channels[kChannelY];
    const Channel& t = channels[kChannelT];
    const Channel& dt = channels[kChannelDT];
    // Own data has X, Y and F, and at most T and DT besides. X and Y carry the same preamble with
    // nothing but a scaling, T exactly a scaling, DT a scaling and the constant bit. A minimum for
    // X, for instance, is enough to switch to the ISO conventions. The preamble of F is not looked
    // at.
    return (inclusion & ~(kIncludeT | kIncludeDT)) != kIncludeXYF
           || (x.preamble & ~kPreScaling) != 0 || (y.preamble & ~kPreScaling) != 0
           || (t.included && t.preamble != kPreScaling)
           || (dt.included && dt.preamble != (kPreScaling | kPreConstant))
           || x.preamble != y.preamble;
}

// Where a sample keeps the value of a channel; null for discarded channels.
int64_t Sample::*fieldOf(int bit)
{
    switch (bit) {
    case kChannelX:
        return &Sample::x;
    case kChannelY:
        return &Sample::y;
    case kChannelT:
        return &Sample::time;
    case kChannelF:
        return &Sample::pressure;
    case kChannelS:
        return &Sample::contact;
    // DT also lands here: readSample adds its values up instead of storing them.
    default:
        return nullptr;
    }
}

// The included channels in the order of a sample's values, looked up once
// for all samples.
struct SampleLayout {
    struct Slot {
        int bit;
        bool constant;
        int64_t Sample::*field;
    };

    explicit SampleLayout(const Channel* channels) : contact(channels[kChannelS].included)
    {
        for (int bit = 15; bit >= 0; --bit) {
            if (channels[bit].included) {
                slots[count++] = {bit, channels[bit].constant(), fieldOf(bit)};
            }
        }
    }

    Slot slots[16] = {};
    int count = 0;
    bool contact;
};

// Reads one sample. Constant channels give it the value 1 (DT gives
// nothing); a varying DT channel adds up into the time.
Sample readSample(IsoInput& in, const SampleLayout& layout, int64_t& dtSum)
{
    Sample s;
    for (int i = 0; i < layout.count; ++i) {
        const SampleLayout::Slot& slot = layout.slots[i];
        // A constant channel has no octets in the sample, so nothing may be read for it. A
        // constant S therefore gives contact 1 and leaves the pressure alone.
        if (slot.constant) {
            if (slot.field != nullptr) {
                s.*slot.field = 1;
            }
            continue;
        }
        const int64_t v = readValue(in, slot.bit);
        // dtSum belongs to the caller, lives across the samples of one pass and must start at 0
        // for each pass. DT values of 10 and 15 give the times 10 and 25.
        if (slot.bit == kChannelDT) {
            dtSum += v;
            s.time = dtSum;
        } else if (slot.field != nullptr) {
            s.*slot.field = v;
        }
    }
    if (layout.contact && s.contact == 0) {
        s.pressure = 0;
    }
    return s;
}

// What the conversion of the samples needs to know of all of them.
struct SampleExtremes {
    int64_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    int64_t maxPressure = 0;
};

// Reads the samples once for their extremes; the cursor moves past them.
// They are read again for the conversion, so that no copy of them is kept.
SampleExtremes readExtremes(IsoInput& in, uint32_t count, const SampleLayout& layout)
{
    SampleExtremes e;
    int64_t dtSum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Sample s = readSample(in, layout, dtSum);
        // The first sample sets the extremes. Starting from the zeros of the struct would pull 0
        // into the range: X values of 5 and 90 would give a minimum of 0. Without samples all
        // extremes stay 0.
        e.xMin = i == 0 ? s.x : std::min(e.xMin, s.x);
        e.xMax = i == 0 ? s.x : std::max(e.xMax, s.x);
        e.yMin = i == 0 ? s.y : std::min(e.yMin, s.y);
        e.yMax = i == 0 ? s.y : std::max(e.yMax, s.y);
        e.maxPressure = std::max(e.maxPressure, s.pressure);
    }
    return e;
}

// Walks the vendor records of the extended data for device and serial.
void readVendorData(const unsigned char* block, uint32_t length, KVDynSigSignature& signature)
{
    if (length <= static_cast<uint32_t>(kVendorTagSize)
        || std::memcmp(block, kVendorTag, kVendorTagSize) != 0) {
        return;
    }
    uint32_t pos = kVendorTagSize;
    // A record is a type octet, a size of two octets and the value; type 0 or the end of the block
    // stops the walk. Unknown types are stepped over by their size. With a 4-octet tag, a record
    // of size 1 and one of size 4, pos goes 4, 8, 15.
    while (pos < length && block[pos] != 0) {
        const int type = block[pos];
        // The first test must come first: with fewer than 3 octets left, length - pos - 3 would
        // wrap around to a huge unsigned number and let the record pass.
        if (length - pos < 3 || length - pos - 3 < readBig16(block + pos + 1)) {
            lprintf(3, "%s(): invalid extended data\n", kReader);
            return;
        }
        const uint32_t size = readBig16(block + pos + 1);
        const unsigned char* value = block + pos + 3;
        if (type == kVendorDevice && size == 4) {
            signature.setDevice(static_cast<int32_t>(readBig32(value)));
        } else if (type == kVendorSerial && size > 0) {
            signature.setSerial(value, static_cast<int>(size));
        }
        pos += 3 + size;
    }
}

int sampleBytes(const Channel* channels)
{
    int bytes = 0;
    for (int bit = 15; bit >= 0; --bit) {
        if (channels[bit].included && !channels[bit].constant()) {
            bytes += bit == kChannelS ? 1 : 2;
        }
    }
    return bytes;
}

// Takes the rate from the scaling of a constant DT channel, rounded to the nearest integer, and
// returns 0 when there is none. The reason is logged only without a T channel, since times make
// the rate dispensable.
int sampleRateOf(const Channel* channels)
{
    const Channel& dt = channels[kChannelDT];
    const char* failure = nullptr;
    if (!dt.included) {
        failure = "%s(): cannot compute sample rate as the DT channel is missing\n";
    } else if (!dt.constant()) {
        failure = "%s(): cannot compute sample rate as the DT channel is not constant\n";
    } else if (!dt.hasScaling) {
        failure = "%s(): cannot compute sample rate as the DT channel has no scaling value\n";
    } else if (dt.preamble & kPreLinearRemoved) {
        failure = "%s(): cannot compute sample rate as the DT channel has its linear component removed\n";
    } else {
        return toInt(std::trunc(dt.scaling + 0.5));
    }
    if (!channels[kChannelT].included) {
        lprintf(2, failure, kReader);
    }
    return 0;
}

// Reads one representation body (after the version 2.0 header) and adds
// its signature.
int readBody(IsoInput& in, bool v1, int& w, KVDynSigSignature& signature,
             KVDynSigReference& reference)
{
    const unsigned inclusion = in.u16();
    if ((inclusion & kIncludeXYF) != kIncludeXYF) {
        lprintf(2, "%s(): unsupported data, need X, Y, and F channels (0x%x != 0x%x)\n", kReader,
                inclusion & kIncludeXYF, kIncludeXYF);
        return -35;
    }
    Channel channels[16];
    if (readChannels(in, inclusion, channels) != 0) {
        return -1;
    }
    // Version 2.0 always has the length field of the extended data, even if it is 0. In version
    // 1.0 the top bit of the body preamble announces it.
    bool extended = !v1;
    if (v1) {
        if (departsFromOwnConventions(inclusion, channels)) {
            w |= kFlagIsoConventions;
        }
        const unsigned reserved = in.u8();
        if (reserved != 0) {
            lprintf(2, "%s(): bad data, reserved octet is 0x%.2x\n", kReader, reserved);
            return -1;
        }
        const unsigned bodyPreamble = in.u8();
        if (bodyPreamble & 0x7F) {
            lprintf(2, "%s(): bad data, reserved body preamble is 0x%.2x\n", kReader, bodyPreamble);
            return -1;
        }
        extended = (bodyPreamble & 0x80) != 0;
    }
    for (int bit : {kChannelX, kChannelY, kChannelF}) {
        if (channels[bit].preamble & kPreLinearRemoved) {
            lprintf(2, "%s(): cannot handle removed linear component for X, Y and F channels\n",
                    kReader);
            return -1;
        }
    }
    const uint32_t count = in.u24();
    const int bytesPerSample = sampleBytes(channels);
    // Samples without any stored value would let three bytes ask for 16
    // million samples.
    if (bytesPerSample == 0 && count > 0) {
        lprintf(2, "%s(): bad data, samples carry no values\n", kReader);
        return -1;
    }
    const SampleLayout layout(channels);
    // This copy of the cursor marks the first sample for the second pass; readExtremes moves in
    // itself on to the extended data.
    const IsoInput samplesAt = in;
    const SampleExtremes sampled = readExtremes(in, count, layout);
    if (extended) {
        const uint32_t length = in.u16();
        const unsigned char* block = in.bytes(length);
        if (!(w & kFlagNoVendorData)) {
            readVendorData(block, length, signature);
        }
    }

    const Channel& cx = channels[kChannelX];
    const Channel& cy = channels[kChannelY];
    const Channel& cf = channels[kChannelF];
    double resolution = 0;
    if (cx.hasScaling && cy.hasScaling) {
        // ISO scaling counts per millimetre and needs no factor. Otherwise, or when kFlagPerMetre
        // is set as well, the values count per metre and are brought down by 0.001.
        const double p = (w & (kFlagPerMetre | kFlagIsoConventions)) == kFlagIsoConventions ? 1 : 0.001;
        // 25.4 mm to the inch turns the scaling into units per inch, and the root takes the
        // geometric mean of X and Y. A scaling of 11.8125 per mm in both gives 300.04, rounded to
        // 300.
        resolution = std::trunc(std::sqrt(cx.scaling * p * 25.4 * cy.scaling * p * 25.4) + 0.5);
    } else {
        lprintf(3, "%s(): cannot compute resolution as scaling values are missing for X and/or Y\n",
                kReader);
    }
    int sampleRate = sampleRateOf(channels);
    const Channel& ct = channels[kChannelT];
    const bool scaleTimes = ct.included && ct.hasScaling;
    if (ct.included && !ct.hasScaling) {
        lprintf(2, "%s(): T channel has no scaling factor\n", kReader);
        sampleRate = 0;
    }
    int maxPressure = 0;
    if (cf.hasMax) {
        maxPressure = toInt(std::trunc(static_cast<double>(cf.max) / cf.scaling + 0.5));
    } else {
        lprintf(3, "%s(): the F channel has no maximum value\n", kReader);
    }
    // The channels' extremes when given, else the samples'.
    const int64_t xMin = cx.hasMin ? cx.min : sampled.xMin;
    const int64_t xMax = cx.hasMax ? cx.max : sampled.xMax;
    const int64_t yMin = cy.hasMin ? cy.min : sampled.yMin;
    const int64_t yMax = cy.hasMax ? cy.max : sampled.yMax;
    const bool rescale = xMax - xMin > 32000 || yMax - yMin > 32000;
    // One factor for both axes, the smaller one, keeps the proportions. A span of 65535 gives g =
    // 32001 / 65536, which takes 65535 to 32000.5, truncated to 32000. The resolution shrinks by
    // the same factor so that the physical size stays.
    const double g = rescale ? std::min(32001.0 / static_cast<double>(xMax - xMin + 1),
                                        32001.0 / static_cast<double>(yMax - yMin + 1))
                             : 1;
    if (rescale) {
        resolution = std::trunc(resolution * g + 0.5);
    }
    const int64_t q = cf.hasMax ? cf.max : sampled.maxPressure;
    signature.setResolution(toInt(resolution));
    signature.setSampleRate(sampleRate);
    signature.setMaxPressure(maxPressure);
    // count can claim up to 16 million samples. Memory is reserved only now, after the first pass
    // has found the octets of all of them; short data has thrown before.
    signature.reserveVectors(static_cast<int>(count));
    IsoInput again = samplesAt;
    int64_t dtSum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Sample s = readSample(again, layout, dtSum);
        if (scaleTimes) {
            s.time = toInt(std::trunc(static_cast<double>(s.time) * 1000 / ct.scaling + 0.5));
        }
        if (w & kFlagIsoConventions) {
            // Mirrors within the range, which leaves yMin and yMax valid for the steps below: in a
            // range of 5 to 20, 20 becomes 5. Scaled values start at 0, so this has to come before
            // the scaling.
            s.y = yMax + yMin - s.y;
        }
        if (rescale) {
            s.x = toInt(std::trunc(static_cast<double>(s.x - xMin) * g));
            s.y = toInt(std::trunc(static_cast<double>(s.y - yMin) * g));
        } else {
            // Only a minimum of 0 or less is moved to 0: -10 and 90 become 0 and 100, while 5 and
            // 90 stay as they are.
            s.x = xMin <= 0 ? s.x - xMin : s.x;
            s.y = yMin <= 0 ? s.y - yMin : s.y;
        }
        // Brings pressures of 0 to q onto 0 to 1023: with q = 100, 100 becomes 100 * 1024 / 101 =
        // 1013. A q below 1 offers no scale, and -1 would divide by zero.
        const int64_t pressure = q < 1 ? 0 : s.pressure * 1024 / (q + 1);
        signature.addVector(clampInt(s.x), clampInt(s.y), clampInt(pressure), clampInt(s.time));
    }
    reference.addSignature(std::move(signature), 0);
    return 0;
}

// The capture date of a version 2.0 representation, when it is known and
// valid.
void readCaptureDate(IsoInput& in, uint32_t& timestamp)
{
    IsoDate date;
    date.year = static_cast<int>(in.u16());
    date.month = static_cast<int>(in.u8());
    date.day = static_cast<int>(in.u8());
    date.hour = static_cast<int>(in.u8());
    date.minute = static_cast<int>(in.u8());
    date.second = static_cast<int>(in.u8());
    in.u16();  // milliseconds
    // One unknown field makes the whole date unknown. All fields have been read by now, so the
    // cursor is right, and the caller's timestamp stays.
    if (date.year == 0xFFFF || date.month == 0xFF || date.day == 0xFF || date.hour == 0xFF
        || date.minute == 0xFF || date.second == 0xFF) {
        return;
    }
    if (!dateToTimestamp(&timestamp, date)) {
        lprintf(2, "%s(): bad data, invalid creation date and time\n", kReader);
    }
}
}  // namespace

int readBDB(IsoInput& in, KVDynSigReference& reference, uint32_t timestamp, int iFlags)
{
    int w = iFlags;
    if (in.startsWith("SCD", 4)) {
        lprintf(2, "%s(): compression data not supported\n", kReader);
        return -1;
    }
    if (!in.startsWith("SDI", 4)) {
        lprintf(2, "%s(): bad data, wrong header ID\n", kReader);
        return -1;
    }
    in.skip(4);
    const unsigned char* version = in.bytes(4);
    uint32_t representations = 1;
    bool v1 = std::memcmp(version, " 10", 4) == 0;
    if (!v1) {
        if (std::memcmp(version, "020", 4) != 0) {
            lprintf(2, "%s(): unsupported BDB version (0x%.2x%.2x%.2x%.2x)\n", kReader, version[0],
                    version[1], version[2], version[3]);
            return -1;
        }
        // Version 2.0 scales per millimetre and mirrors Y whatever the caller's flags say;
        // kFlagNoVendorData is kept.
        w = (w & ~kFlagPerMetre) | kFlagIsoConventions;
        // The record length is passed over without being compared with the data.
        in.skip(4);
        representations = in.u16();
        if (in.u8() != 0) {
            lprintf(2, "%s(): certification record not supported\n", kReader);
            return -1;
        }
    }
    for (uint32_t r = 0; r < representations; ++r) {
        KVDynSigSignature signature;
        // Each representation starts from the caller's timestamp again, so the date of one cannot
        // pass to the next without a date.
        uint32_t captured = timestamp;
        if (!v1) {
            in.skip(4);
            readCaptureDate(in, captured);
            in.skip(5);  // technology, vendor, type
            in.skip(5 * int64_t{in.u8()});
        }
        signature.setTimestamp(static_cast<int>(captured));
        int rc = readBody(in, v1, w, signature, reference);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}
