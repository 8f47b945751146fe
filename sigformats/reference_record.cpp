/*
 * Converts a reference, a list of signatures with their vectors, to and from its uncompressed
 * inner record. Saving takes two calls: referenceRecordSize checks the reference, decides whether
 * times are stored and gives the byte count, then writeReferenceRecord fills a buffer of that size
 * under the same decision. Loading goes through LoadBufferedDyn3Reference, which takes the layout
 * of an entry from the version inside the record, but the presence of times from the container's
 * magic. The size constants, the writer and the loader describe one layout and have to change
 * together.
 */
#include <cstring>

#include "sigformats/kv_dynsig_reference.h"
#include "sigformats/payload_records.h"
#include "sigformats/record_io.h"
#include "utility/lprintf.h"

namespace {
const char kId[] = "QUORVEL rzk";
const int kIdLength = 11;
// Id length, id, version and signature count: 2 + 11 + 4 + 4 = 21.
const int kHeaderSize = 21;
// The constant, four 4-byte settings, the 20-byte serial, the timestamp and the vector count: 8 +
// 16 + 20 + 4 + 4 = 52.
const int kEntryHeaderSize = 52;
const unsigned char kEntryConstant[8] = {0x00, 0x00, 0x05, 0xDC, 0x00, 0x00, 0x04, 0x6D};
// This is 258, above both limits below, so the loader looks for device data, serial and timestamp
// in newly written records.
const uint32_t kVersion = 0x00000102;
const uint32_t kVersionNoDevice = 256;
const uint32_t kVersionNoSerial = 257;
}  // namespace

// Returns -1 for a null reference or one without signatures, and then leaves withTimes unset. One
// signature with 3 timed vectors takes 21 + 52 + 3 * 16 = 121 bytes, or 109 without times.
int64_t referenceRecordSize(const KVDynSigReference* reference, bool* withTimes)
{
    int count = reference != nullptr ? reference->getSignatureCount() : 0;
    if (count < 1) {
        lprintf(3, "KV_Dynamic.%s(): illegal Parameters passed, pReference == %p, iAnzSignature = %d\n",
                "SaveBufferedDynSignature", static_cast<const void*>(reference), count);
        return -1;
    }
    int times = 0;
    KVDynSigReference::hasTimesRc(reference, &times);
    *withTimes = times == 1;
    int64_t size = kHeaderSize;
    for (int i = 0; i < count; ++i) {
        size += kEntryHeaderSize
                + int64_t{reference->getSignature(i).getVectorCount()} * (*withTimes ? 16 : 12);
    }
    return size;
}

// No buffer length is passed in, so out must hold the size that referenceRecordSize gave for the
// same unchanged reference, and withTimes must be the value it set.
void writeReferenceRecord(const KVDynSigReference& reference, bool withTimes, unsigned char* out)
{
    RecordWriter w(out);
    w.put16(kIdLength);
    w.putBytes(kId, kIdLength);
    w.put32(kVersion);
    w.put32(static_cast<uint32_t>(reference.getSignatureCount()));
    for (int i = 0; i < reference.getSignatureCount(); ++i) {
        const KVDynSigSignature& s = reference.getSignature(i);
        int value = 0;
        w.putBytes(kEntryConstant, sizeof kEntryConstant);
        s.getResolutionRc(&value);
        w.put32(static_cast<uint32_t>(value));
        s.getDeviceRc(&value);
        w.put32(static_cast<uint32_t>(value));
        s.getSampleRateRc(&value);
        w.put32(static_cast<uint32_t>(value));
        s.getMaxPressureRc(&value);
        w.put32(static_cast<uint32_t>(value));
        unsigned char serial[KVDynSigSignature::kSerialSize];
        int serialLength = sizeof serial;
        s.getSerialRc(serial, &serialLength);
        w.putBytes(serial, sizeof serial);
        s.getTimestampRc(&value);
        w.put32(static_cast<uint32_t>(value));
        int count = 0;
        s.getVectorCountRc(&count);
        w.put32(static_cast<uint32_t>(count));
        for (int k = 0; k < count; ++k) {
            int x, y, p, t;
            s.getVectorRc(k, &x, &y, &p, &t);
            w.put32(static_cast<uint32_t>(x));
            w.put32(static_cast<uint32_t>(y));
            w.put32(static_cast<uint32_t>(p));
            if (withTimes) {
                w.put32(static_cast<uint32_t>(t));
            }
        }
    }
}

// Returns 0 on success, -1 for a wrong type and -15 for short or corrupt data. The reference is
// emptied before parsing, so its former signatures do not survive a failed load.
int LoadBufferedDyn3Reference(const unsigned char* record, int len, KVDynSigReference* reference,
                              int type, int magic)
{
    static const char kName[] = "LoadBufferedDyn3Reference";
    if (type != kTypeReference) {
        lprintf(2, "KV_Dynamic.%s(): cannot Load a Template into Reference structure\n", kName);
        return -1;
    }
    reference->clearRc();
    RecordReader r(record, len);
    auto tooShort = [&] {
        lprintf(2, "KV_Dynamic.%s(): not enough data (%d)\n", kName, len);
        return -15;
    };
    if (!r.has(2)) {
        return tooShort();
    }
    int idLength = static_cast<int>(r.u16());
    if (idLength != kIdLength) {
        lprintf(2, "KV_Dynamic.%s(): corrupted header, IDlen %d instead of %d\n", kName, idLength,
                kIdLength);
        return -15;
    }
    if (!r.has(kIdLength)) {
        return tooShort();
    }
    if (std::memcmp(r.here(), kId, kIdLength) != 0) {
        lprintf(2, "KV_Dynamic.%s(): corrupted header ID\n", kName);
        return -15;
    }
    r.skip(kIdLength);
    if (!r.has(8)) {
        return tooShort();
    }
    uint32_t version = r.u32();
    int32_t count = r.s32();
    const bool timed = magic == kMagicReferenceTimed;
    for (int32_t i = 0; i < count; ++i) {
        KVDynSigSignature signature;
        if (!r.has(12)) {
            return tooShort();
        }
        // The 8 constant bytes are passed over without comparing them; the check above covers them
        // and the 4-byte resolution.
        r.skip(8);
        signature.setResolutionRc(r.s32());
        // Records up to version 256 carry no device data, so fixed values stand in. Version 257
        // adds device, rate and pressure, and later ones also serial and timestamp.
        if (version <= kVersionNoDevice) {
            signature.setDeviceRc(1);
            signature.setSampleRateRc(100);
            signature.setMaxPressureRc(1024);
        } else {
            if (!r.has(12)) {
                return tooShort();
            }
            signature.setDeviceRc(r.s32());
            signature.setSampleRateRc(r.s32());
            signature.setMaxPressureRc(r.s32());
            if (version > kVersionNoSerial) {
                if (!r.has(KVDynSigSignature::kSerialSize)) {
                    return tooShort();
                }
                signature.setSerialRc(r.here(), KVDynSigSignature::kSerialSize);
                r.skip(KVDynSigSignature::kSerialSize);
                if (!r.has(4)) {
                    return tooShort();
                }
                signature.setTimestampRc(r.s32());
            }
        }
        if (!r.has(4)) {
            return tooShort();
        }
        int32_t vectors = r.s32();
        for (int32_t k = 0; k < vectors; ++k) {
            if (!r.has(timed ? 16 : 12)) {
                return tooShort();
            }
            // Separate statements fix the reading order, which C++ would leave open for several
            // reads among the arguments of one call.
            int x = r.s32();
            int y = r.s32();
            int p = r.s32();
            signature.addVectorRc(x, y, p, timed ? r.s32() : -1);
        }
        reference->addSignatureRc(&signature);
    }
    return 0;
}
