/*
 * Converts a template, one signature plus 14 values and optional option bytes, to and from its
 * inner record. For saving, templateRecordSize settles the size, the use of times and the option
 * length to keep, and writeTemplateRecord must then be called with those results. Vectors are
 * stored by column, first x, then y, pressure and, if present, time, as steps from one vector to
 * the next. LoadBufferedDyn3Template reads this layout and older ones, which it tells apart by the
 * magic. checkOptions serves both directions, dropping bad options without failing the save or
 * load.
 */
#include <vector>

#include "sigformats/kv_dynsig_template.h"
#include "sigformats/payload_records.h"
#include "sigformats/record_io.h"
#include "utility/lprintf.h"

namespace {
// Four 2-byte settings, 20 bytes of serial, a 4-byte timestamp, two 2-byte counts and 14 values of
// 4 bytes: 8 + 20 + 4 + 4 + 56 = 92.
const int kFixedSize = 92;
const int kMaxVectors = 32767;
const int kSerialSize = KVDynSigSignature::kSerialSize;

// Each column holds, per vector, the 16-bit difference to the previous value.
void putColumn(RecordWriter& w, const KVDynSigSignature& s, int field)
{
    // Starting from 0 makes the first entry the value itself: 100, 105, 103 are stored as 100, 5,
    // -2. Unsigned arithmetic keeps a negative step well defined.
    uint32_t previous = 0;
    for (int k = 0; k < s.getVectorCount(); ++k) {
        int v[4];
        s.getVectorRc(k, &v[0], &v[1], &v[2], &v[3]);
        uint32_t value = static_cast<uint32_t>(v[field]);
        w.put16(value - previous);
        previous = value;
    }
}

// Undoes putColumn by adding up the steps: 100, 5, -2 give 100, 105, 103. Steps are sign-extended,
// so they range from -32768 to 32767. The length is not checked here; the caller must have done
// so.
void readColumn(RecordReader& r, std::vector<int32_t>& values)
{
    uint32_t sum = 0;
    for (int32_t& value : values) {
        sum += static_cast<uint32_t>(static_cast<int32_t>(r.s16()));
        value = static_cast<int32_t>(sum);
    }
}
}  // namespace

// Returns -1 if there is no signature or it has too many vectors. Three timed vectors without
// options take 3 * 8 + 92 = 116 bytes.
int64_t templateRecordSize(const KVDynSigTemplate* tmpl, const unsigned char* options,
                           int* optionLength, bool* withTimes)
{
    int has = 0;
    const KVDynSigSignature* s = nullptr;
    if (tmpl != nullptr) {
        tmpl->hasTemplate(&has);
        tmpl->getTemplateSignature(&s);
    }
    // The record counts vectors in 15 bits: more could not be read back.
    if (has != 1 || s->getVectorCount() > kMaxVectors) {
        lprintf(3,
                "KV_Dynamic.%s(): illegal Parameters passed, pTemplate == %p, iSignos = %d, "
                "hasTemplate %d\n",
                "SaveBufferedDynSignature", static_cast<const void*>(tmpl), 1, has);
        return -1;
    }
    // Bad options do not stop the save. Their length is set to 0 for the caller, who has to pass
    // it on to writeTemplateRecord so that size and content agree.
    if (options == nullptr || *optionLength <= 0
        || checkOptions(options, *optionLength, "SaveBufferedDynSignature") != 0) {
        *optionLength = 0;
    }
    *withTimes = s->hasTimes();
    return int64_t{*optionLength} + int64_t{s->getVectorCount()} * (*withTimes ? 8 : 6)
           + kFixedSize;
}

void writeTemplateRecord(const KVDynSigTemplate& tmpl, bool withTimes, const unsigned char* options,
                         int optionLength, unsigned char* out)
{
    const KVDynSigSignature* s = nullptr;
    tmpl.getTemplateSignature(&s);
    RecordWriter w(out);
    w.put16(static_cast<uint32_t>(s->getResolution()));
    w.put16(static_cast<uint32_t>(s->getDevice()));
    w.put16(static_cast<uint32_t>(s->getSampleRate()));
    w.put16(static_cast<uint32_t>(s->getMaxPressure()));
    unsigned char serial[kSerialSize];
    int serialLength = kSerialSize;
    s->getSerialRc(serial, &serialLength);
    w.putBytes(serial, kSerialSize);
    w.put32(s->getTimestampSeconds());
    w.put16(static_cast<uint32_t>(s->getVectorCount()));
    for (int field = 0; field < (withTimes ? 4 : 3); ++field) {
        putColumn(w, *s, field);
    }
    w.put16(KVDynSigTemplate::kValueCount);
    for (int i = 0; i < KVDynSigTemplate::kValueCount; ++i) {
        int value = 0;
        tmpl.getTemplateValue(i, &value);
        w.put32(static_cast<uint32_t>(value));
    }
    w.putBytes(options, static_cast<size_t>(optionLength));
}

// Returns 0, -1 for a wrong type or negative vector count, and -15 for short data. The template is
// cleared before reading.
int LoadBufferedDyn3Template(const unsigned char* record, int len, KVDynSigTemplate* tmpl, int type,
                             int magic)
{
    static const char kName[] = "LoadBufferedDyn3Template";
    if (type != kTypeTemplate) {
        lprintf(2, "KV_Dynamic.%s(): cannot Load a Reference into Template structure\n", kName);
        return -1;
    }
    tmpl->clearRc();
    RecordReader r(record, len);
    auto tooShort = [&] {
        lprintf(2, "KV_Dynamic.%s(): not enough data (%d)\n", kName, len);
        return -15;
    };
    const bool shortHeader = magic == kMagicTemplateShortOld;
    const bool timed = magic == kMagicTemplateTimed;
    // The two old magics store the 14 values in 2 bytes, the newer ones in 4. The short one also
    // lacks serial and timestamp.
    const int valueSize = shortHeader || magic == kMagicTemplateOld ? 2 : 4;
    KVDynSigSignature signature;
    if (!r.has(8)) {
        return tooShort();
    }
    signature.setResolutionRc(r.s16());
    signature.setDeviceRc(r.s16());
    signature.setSampleRateRc(r.s16());
    signature.setMaxPressureRc(r.s16());
    if (!shortHeader) {
        if (!r.has(kSerialSize + 4)) {
            return tooShort();
        }
        signature.setSerialRc(r.here(), kSerialSize);
        r.skip(kSerialSize);
        signature.setTimestampRc(r.s32());
    }
    if (!r.has(2)) {
        return tooShort();
    }
    int count = r.s16();
    if (count < 0) {
        lprintf(2, "KV_Dynamic.%s(): iAnzDataRaw too big (%lu)\n", kName,
                static_cast<unsigned long>(static_cast<uint16_t>(count)));
        return -1;
    }
    // One check covers the columns together, as readColumn makes none: 3 timed vectors need 3 * 2
    // * 4 = 24 bytes.
    if (!r.has(int64_t{count} * 2 * (timed ? 4 : 3))) {
        return tooShort();
    }
    std::vector<int32_t> columns[4];
    for (int field = 0; field < 4; ++field) {
        // The -1 stays in the time column when the record has none, which marks the vectors as
        // untimed.
        columns[field].assign(static_cast<size_t>(count), -1);
        if (field < 3 || timed) {
            readColumn(r, columns[field]);
        }
    }
    for (int k = 0; k < count; ++k) {
        signature.addVectorRc(columns[0][k], columns[1][k], columns[2][k], columns[3][k]);
    }
    tmpl->setSignature(signature);
    if (!r.has(2)) {
        return tooShort();
    }
    int stored = r.s16();
    if (stored < 0 || !r.has(int64_t{stored} * valueSize)) {
        return tooShort();
    }
    int values[KVDynSigTemplate::kValueCount] = {};
    for (int i = 0; i < stored; ++i) {
        int value = valueSize == 2 ? r.s16() : r.s32();
        // Values beyond the 14th are read but dropped, so that the reader still ends up at the
        // options. With fewer stored, the rest stay 0.
        if (i < KVDynSigTemplate::kValueCount) {
            values[i] = value;
        }
    }
    tmpl->setTemplateValues(values, KVDynSigTemplate::kValueCount);
    // The remaining bytes are the options. If they are malformed, the template loads without them.
    if (checkOptions(r.here(), r.remaining(), kName) == 0) {
        tmpl->loadOptions(r.here(), r.remaining());
    }
    return 0;
}

// Walks the options, each a 2-byte big-endian length that counts its own header, a kind byte, a
// 2-byte id if bit 0x40 is set, and the value. Returns 0 if they are well formed and fill len
// exactly, or if len is 0.
int checkOptions(const unsigned char* options, int len, const char* name)
{
    if (len < 3) {
        if (len == 0) {
            return 0;
        }
        lprintf(2, "KV_Dynamic.%s(): incorrect options size %d, expected %d\n", name, 0, len);
        return -1;
    }
    static const char* const kKindNames[] = {"", "", "INT", "BYTE", "SHORT"};
    static const int kValueSizes[] = {0, 0, 4, 1, 2};
    bool failed = false;
    int pos = 0;
    while (len - pos >= 3) {
        const unsigned char* option = options + pos;
        int header = option[2] & 0x40 ? 5 : 3;
        int length = static_cast<int16_t>(readBig16(option));
        // A length below the header size, including 0 and negative ones, has to end the walk, or
        // pos would stand still or move backwards.
        if (length < header) {
            lprintf(1, "KV_Dynamic.%s(): option length too small (%d)\n", name, length);
            return -1;
        }
        if (length > len - pos) {
            lprintf(1, "KV_Dynamic.%s(): option length too big (%d)\n", name, length);
            return -1;
        }
        int kind = option[2] & ~0x40;
        int valueLength = length - header;
        if (kind >= 2 && kind <= 4) {
            if (valueLength != kValueSizes[kind]) {
                lprintf(1, "KV_Dynamic.%s(): invalid option %s, len=%d\n", name, kKindNames[kind],
                        valueLength);
                // With a usable length the walk can go on, so further bad options are logged too
                // before -1 is returned.
                failed = true;
            }
        } else if (kind != 1) {
            lprintf(1, "KV_Dynamic.%s(): unknown option type %d\n", name, option[2]);
            failed = true;
        }
        pos += length;
    }
    if (failed) {
        return -1;
    }
    // One or two bytes left over are too few for another option: an 8-byte option in 10 bytes ends
    // with pos 8 and is refused.
    if (pos != len) {
        lprintf(2, "KV_Dynamic.%s(): incorrect options size %d, expected %d\n", name, pos, len);
        return -1;
    }
    return 0;
}
