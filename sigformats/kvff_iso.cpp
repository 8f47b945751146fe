/*
 * Recognises which ISO layout a buffer has, hands it to the matching reader, and on the way out
 * turns a format value into the matching writer call. Loading and the validity test both go by the
 * first bytes, but the test looks only at headers while loading parses the data. Saving first
 * normalises the format value, then collects the output in memory and copies it into a block for
 * the caller. Failures come back as result codes, with premature end of input and exhausted memory
 * caught here.
 */
#include "sigformats/kvff_iso.h"

#include <cstring>
#include <new>

#include "sigformats/cbeff.h"
#include "sigformats/iso_bdb.h"
#include "sigformats/kv_dynsig_reference.h"
#include "sigformats/mem_block.h"
#include "utility/lprintf.h"

namespace {
const char kLoad[] = "KVFFIsoLoadReference2";
const char kSave[] = "KVFFIsoSaveReference2";
const unsigned char kFormat2A[] = {0x01, 0x01, 0x00, 0x02};
const unsigned char kFormatIso[] = {0x01, 0x01, 0x00, 0x0E};
const unsigned char kFormat3[] = {0x01, 0x01, 0x00, 0x03};
const unsigned char kBirHeader[] = {0x01, 0x20};

bool bytesAt(const unsigned char* data, int len, int at, const void* expected, int count)
{
    // The bounds test comes first, so a position too close to the end gives false without a read.
    // Callers rely on this to probe short buffers.
    return at + count <= len && std::memcmp(data + at, expected, static_cast<size_t>(count)) == 0;
}

bool format2At(const unsigned char* data, int len, int at)
{
    return bytesAt(data, len, at, kFormat2A, 4) || bytesAt(data, len, at, kFormatIso, 4);
}

bool format3At(const unsigned char* data, int len, int at)
{
    return bytesAt(data, len, at, kFormat3, 4) || bytesAt(data, len, at, kFormatIso, 4);
}

// "SDI" and a known version at the position.
bool bdbAt(const unsigned char* data, int len, int at)
{
    // The count of 4 takes in the terminating zero of each literal, so "SDI" must be followed by a
    // zero byte.
    return bytesAt(data, len, at, "SDI", 4)
           && (bytesAt(data, len, at + 4, " 10", 4) || bytesAt(data, len, at + 4, "020", 4));
}

// Where the BDB of a format 3 wrapper with this presence bitmap starts.
int format3BdbStart(uint32_t bitmap)
{
    static const int kSizes[] = {3, 1, 7, 1, 4, 1, 1, 8, 7, 8, 1, 1, 1, 4};
    // The bitmap (2 bytes) and the format value (4 bytes) come first; then each set bit, from
    // 0x8000 downwards, adds the size of its field. A bitmap of 0xA000 has the first and third
    // fields: 6 + 3 + 7 = 16.
    int start = 6;
    for (int i = 0; i < 14; ++i) {
        if (bitmap & (0x8000u >> i)) {
            start += kSizes[i];
        }
    }
    return start;
}

int readLayout(IsoInput& in, const unsigned char* data, int len, KVDynSigReference& reference,
               int iFlags)
{
    if (len > 3 && format2At(data, len, 0)) {
        return readCBEFF2(in, reference, 0, iFlags);
    }
    if (len > 5) {
        // The bytes 01 01 00 0E can follow either a format 3 bitmap or the 01 20 header of format
        // 6, so the header decides between the two. With that header, 01 01 00 03 fits neither
        // reader and ends in the error below.
        const bool birHeader = bytesAt(data, len, 0, kBirHeader, 2);
        if (format3At(data, len, 2) && !birHeader) {
            return readCBEFF3(in, reference, 0, iFlags);
        }
        if (birHeader && !bytesAt(data, len, 2, kFormat3, 4)) {
            return readCBEFF6(in, reference, 0, 0, iFlags);
        }
    }
    if (len > 7 && (bytesAt(data, len, 0, "SDI", 4) || bytesAt(data, len, 0, "SCD", 4))) {
        return readBDB(in, reference, 0, iFlags | kFlagIsoConventions);
    }
    lprintf(2, "%s(): bad data, SBH format not identified\n", kLoad);
    return -1;
}

// Replaces the short forms and checks the format value; -1 when invalid.
int normalisedFormat(int iFormat)
{
    int f = iFormat;
    // Short forms are replaced only when no version or wrapper bits are set; flag bits above them
    // survive, so 0x400003 becomes 0x401600. A value such as 4 stays as it is and fails the
    // version test below.
    if ((f & 0xFFF00) == 0) {
        switch (f & 0xFF) {
        case 1: f = (f & ~0xFF) | 0x1200; break;
        case 2: f = (f & ~0xFF) | 0x1300; break;
        case 3: f = (f & ~0xFF) | 0x1600; break;
        default: break;
        }
    }
    const int version = f & 0xF000;
    const int wrapper = f & 0xF00;
    // Refusing the whole top byte also keeps an accepted value from being negative, so the caller
    // can take any negative result as an error.
    if ((static_cast<unsigned>(f) & 0xFF200000u) != 0 || (version != 0x1000 && version != 0x2000)
        || (f & 0xF0000) != 0 || (wrapper != 0 && wrapper != 0x200 && wrapper != 0x300
                                  && wrapper != 0x600)) {
        lprintf(3, "%s(): invalid argument iFormat (0x%x)\n", kSave, iFormat);
        return -1;
    }
    if (version == 0x2000) {
        f &= ~(kFlagPerMetre | kFlagOwnCbeff);
    }
    // Without a wrapper there is no CBEFF header for this flag to choose.
    if (wrapper == 0) {
        f &= ~kFlagOwnCbeff;
    }
    return f;
}

int writeFormat(IsoOutput& out, const KVDynSigReference& reference, int f, int iFormat)
{
    switch (f & 0xF00) {
    case 0x200:
        // Format 2 is just these four bytes in front of the BDB, which is why the validity test
        // looks for the BDB at offset 4.
        out.bytes(f & kFlagOwnCbeff ? kFormat2A : kFormatIso, 4);
        return writeBDB(out, reference, -1, f);
    case 0x300:
        return writeCBEFF3(out, reference, f);
    case 0x600:
        return writeCBEFF6(out, reference, f, iFormat);
    default:
        return writeBDB(out, reference, -1, f);
    }
}
}  // namespace

bool KVFFIsoIsValid(const unsigned char* data, int len)
{
    if (data == nullptr || len <= 0) {
        return false;
    }
    if (format2At(data, len, 0)) {
        return bdbAt(data, len, 4);
    }
    if (format3At(data, len, 2)) {
        if (bytesAt(data, len, 0, kBirHeader, 2)) {
            // format3At has matched six bytes from the start, so data[5] exists. A 03 there is
            // refused, as it is when loading.
            return data[5] != 0x03;
        }
        const uint32_t bitmap = static_cast<uint32_t>(data[0]) << 8 | data[1];
        // The two lowest bits have no entry in the size table, so the start of the BDB could not
        // be computed.
        if (bitmap & 0x0003) {
            return false;
        }
        return bdbAt(data, len, format3BdbStart(bitmap));
    }
    if (data[0] == 0x01) {
        return len > 1 && data[1] == 0x20;
    }
    return bytesAt(data, len, 0, "SDI", 4) && bdbAt(data, len, 0);
}

int KVFFIsoLoadReference2(const unsigned char* data, int len, KVDynSigReference* reference,
                          int iFlags)
{
    // Only bits 20 to 23 may be set.
    if ((iFlags & ~0x00F00000) != 0) {
        lprintf(2, "%s(%p, %d, %p, 0x%x): iFlags is invalid\n", kLoad,
                static_cast<const void*>(data), len, static_cast<void*>(reference), iFlags);
        return -1;
    }
    if (len < 0 || reference == nullptr || (data == nullptr && len > 0)) {
        lprintf(2, "%s(%p, %d, %p, 0x%x): iLen is negative or no Reference\n", kLoad,
                static_cast<const void*>(data), len, static_cast<void*>(reference), iFlags);
        return -1;
    }
    // Clearing waits until the arguments have passed, so a refused call leaves the reference as it
    // was.
    reference->clear();
    IsoInput in(data, len);
    int rc;
    try {
        rc = readLayout(in, data, len, *reference, iFlags);
    } catch (const std::bad_alloc&) {
        lprintf(2, "%s(): out of memory\n", kLoad);
        return -6;
    } catch (const IsoOutOfRange&) {
        lprintf(2, "%s(): premature end of input data\n", kLoad);
        return -1;
    }
    if (rc != 0) {
        return rc;
    }
    // A reader may report success without having added a signature; the caller gets an error
    // rather than an empty reference.
    if (reference->getSignatureCount() == 0) {
        lprintf(2, "%s(): no suitable BDBs found\n", kLoad);
        return -1;
    }
    return 0;
}

int KVFFIsoSaveReference2(const KVDynSigReference* reference, unsigned char** dest, int* len,
                          int iFormat)
{
    if (reference == nullptr || dest == nullptr || len == nullptr) {
        lprintf(3, "%s(): illegal parameters (pReference 0x%p, ppDest 0x%p, piLen 0x%p)\n", kSave,
                static_cast<const void*>(reference), static_cast<void*>(dest),
                static_cast<void*>(len));
        return -1;
    }
    const int f = normalisedFormat(iFormat);
    if (f < 0) {
        return -1;
    }
    // Of the version 1.0 layouts only format 6 takes several signatures; the others need exactly
    // one, so an empty reference is refused as well.
    if (isVersion1(f) && (f & 0xF00) != 0x600 && reference->getSignatureCount() != 1) {
        lprintf(3, "%s(): cannot save %d signatures using format 0x%x\n", kSave,
                reference->getSignatureCount(), iFormat);
        return -1;
    }
    try {
        IsoOutput out;
        int rc = writeFormat(out, *reference, f, iFormat);
        if (rc != 0) {
            return rc;
        }
        MemBlock block;
        const int length = static_cast<int>(out.length());
        // The size is compared before allocate sees the narrowed length. dest and len are set only
        // after the copy, so a failure leaves both untouched.
        if (out.length() > 0x7FFFFFFF || block.allocate(length) != 0) {
            lprintf(3, "%s(): out of memory, cannot allocate %d bytes\n", kSave, length);
            return -6;
        }
        std::memcpy(block.get(), out.data(), out.length());
        *dest = block.release();
        *len = length;
        return 0;
    } catch (const std::bad_alloc&) {
        lprintf(3, "%s(): out of memory\n", kSave);
        return -6;
    }
}
