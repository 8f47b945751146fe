/*
 * Builds the format 3 and format 6 wrappers that readCBEFF3 and readCBEFF6 take apart. A BDB is
 * first written to a buffer of its own, because its length goes in front of it; a child BIR is
 * written in place and its length filled in afterwards. writeCBEFF6 nests writeComplex1, which
 * nests writeSimpleBIR, and a failure code is passed up with out possibly partly written.
 */
#include <cstdio>

#include "sigformats/cbeff.h"
#include "sigformats/iso_bdb.h"
#include "sigformats/iso_date.h"
#include "sigformats/kv_dynsig_reference.h"
#include "utility/lprintf.h"

namespace {

void putBcd(IsoOutput& out, int value)
{
    // 23 gives 2 << 4 | 3 = 0x23, which the reader's bcd turns back into 23; hundreds are dropped,
    // so a year takes two calls.
    out.u8(static_cast<uint32_t>((value / 10 % 10) << 4 | value % 10));
}

// The timestamp of the first signature of a version 1.0 BDB; 0 otherwise.
uint32_t version1Timestamp(const KVDynSigReference& reference, int index, int iFormat)
{
    // The count is checked before getSignature is called; a negative index stands for the first
    // signature.
    if (!isVersion1(iFormat) || reference.getSignatureCount() == 0) {
        return 0;
    }
    return reference.getSignature(index < 0 ? 0 : index).getTimestampSeconds();
}

// Appends 01 01 00 06, a length placeholder and a child written by write;
// fills in the length.
template <typename Write>
int writeChild(IsoOutput& out, Write write)
{
    out.u32(0x01010006);
    const size_t lengthAt = out.length();
    out.u32(0);
    int rc = write();
    // With lengthAt 9 and a ten-octet child, out ends at 23 and 23 - 9 - 4 = 10 is stored.
    out.patch32(lengthAt, static_cast<uint32_t>(out.length() - lengthAt - 4));
    return rc;
}

void writeBirHeader(IsoOutput& out, uint32_t bitmap)
{
    out.u8(1);
    out.u8(0x20);
    out.u24(bitmap);
}

}  // namespace

int writeCBEFF3(IsoOutput& out, const KVDynSigReference& reference, int iFormat)
{
    IsoOutput bdb;
    int rc = writeBDB(bdb, reference, -1, iFormat);
    if (rc != 0) {
        return rc;
    }
    const uint32_t timestamp = version1Timestamp(reference, 0, iFormat);
    // 0x2000 announces the date and 0x0004 the BDB length; a timestamp of 0 means no date field.
    out.u16(timestamp != 0 ? 0x2004 : 0x0004);
    out.u16(kCbeffOwner);
    out.u16(iFormat & kFlagOwnCbeff ? kCbeffTypeFormat3 : kCbeffTypeIso);
    if (timestamp != 0) {
        IsoDate date;
        secondsToDate(&date, timestamp);
        putBcd(out, date.year / 100);
        putBcd(out, date.year % 100);
        for (int value : {date.month, date.day, date.hour, date.minute, date.second}) {
            putBcd(out, value);
        }
    }
    out.u32(static_cast<uint32_t>(bdb.length()));
    out.bytes(bdb.data(), bdb.length());
    return 0;
}

int writeCBEFF6(IsoOutput& out, const KVDynSigReference& reference, int iFormat, int callerFormat)
{
    if (!(iFormat & kFlagOwnCbeff)) {
        return writeComplex1(out, reference, iFormat, callerFormat);
    }
    // The own conventions add one outer BIR with an empty bitmap, which puts the simple BIRs at
    // depth 2, where readCBEFF6 looks for them.
    writeBirHeader(out, 0);
    out.u8(0);  // always present
    out.u8(1);  // one child
    return writeChild(out, [&] { return writeComplex1(out, reference, iFormat, callerFormat); });
}

int writeComplex1(IsoOutput& out, const KVDynSigReference& reference, int iFormat, int)
{
    const bool v1 = isVersion1(iFormat);
    const int count = reference.getSignatureCount();
    // The number of children is written as a single octet.
    if (v1 && count >= 256) {
        lprintf(3, "%s(): currently only up to 255 signatures are supported\n", "writeComplex1");
        return -1;
    }
    writeBirHeader(out, 0);
    out.u8(0);
    out.u8(static_cast<uint32_t>(v1 ? count : 1));
    for (int i = 0; i < (v1 ? count : 1); ++i) {
        int rc = writeChild(out, [&] { return writeSimpleBIR(out, reference, v1 ? i : -1, iFormat); });
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

int writeSimpleBIR(IsoOutput& out, const KVDynSigReference& reference, int index, int iFormat)
{
    IsoOutput bdb;
    int rc = writeBDB(bdb, reference, index, iFormat);
    if (rc != 0) {
        return rc;
    }
    const uint32_t timestamp = version1Timestamp(reference, index, iFormat);
    // With kFlagOwnCbeff a version 1.0 BIR carries a date even when the time is 0, as readCBEFF6
    // compares the whole bitmap with 0xE42020. The two bitmaps differ by the date bit 0x040000.
    const bool withDate = isVersion1(iFormat) && (timestamp != 0 || (iFormat & kFlagOwnCbeff));
    writeBirHeader(out, withDate ? 0xE42020 : 0xE02020);
    out.u16(kCbeffOwner);
    out.u16(kCbeffTypeIso);
    out.u8(0);  // not encrypted
    out.u8(0);  // always present
    out.u24(0x000080);
    if (withDate) {
        char text[16] = "00000000T000000";
        if (timestamp != 0) {
            IsoDate d;
            secondsToDate(&d, timestamp);
            std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", d.year, d.month, d.day,
                          d.hour, d.minute, d.second);
        }
        out.u8(15);
        out.bytes(text, 15);
    }
    out.u8(0xFE);
    out.u32(static_cast<uint32_t>(bdb.length()));
    out.bytes(bdb.data(), bdb.length());
    out.u8(0);  // no children
    return 0;
}
