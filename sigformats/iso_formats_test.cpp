/*
 * Checks the reading and writing of ISO signature data, bare and in wrappers. Some tests save a
 * reference made by sample and load it again; others assemble bytes with Builder, or alter a saved
 * block, to reach input the writer does not make. Which conventions the reader applied is told
 * from the resolution: sample sets 1000, and any other value after loading means the ISO ones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sigformats/cbeff.h"
#include "sigformats/iso_bdb.h"
#include "sigformats/iso_scaling.h"
#include "sigformats/kv_dynsig_reference.h"
#include "sigformats/kvff_iso.h"
#include "sigformats/testing/fixtures.h"
#include "utility/oshdr.h"

using namespace fixtures;

namespace {

// Timestamp 0 stands for an unknown date. Coordinates stay within 100 to 999 and 200 to 899, far
// below the span of 65536 at which the writer starts to scale, and with maximum pressure 1023 its
// pressure factor is 1, so values can be compared exactly.
KVDynSigSignature sample(int vectors, bool times, int timestamp = 1700000000, int sampleRate = 150)
{
    KVDynSigSignature s;
    s.setResolution(1000);
    s.setDevice(4);
    s.setSampleRate(sampleRate);
    s.setMaxPressure(1023);
    s.setTimestamp(timestamp);
    s.setSerial(reinterpret_cast<const unsigned char*>("SN-77"), 5);
    for (int i = 0; i < vectors; ++i) {
        s.addVector(100 + (i * 37) % 900, 200 + (i * 53) % 700, (i * 97) % 1024, times ? i * 7 : -1);
    }
    return s;
}

KVDynSigReference referenceOf(std::initializer_list<KVDynSigSignature> signatures)
{
    KVDynSigReference r;
    for (const KVDynSigSignature& s : signatures) {
        r.addSignature(s, 0);
    }
    return r;
}

// Calls the ISO reader directly, past KVDynSigReference::loadReference2, which refuses a flag that
// this one accepts.
int load(KVDynSigReference& r, const Bytes& data, int flags = 0)
{
    return KVFFIsoLoadReference2(data.data(), static_cast<int>(data.size()), &r, flags);
}

Bytes bdbOf(const KVDynSigReference& r, int iFormat)
{
    IsoOutput out;
    // Index -1 takes all signatures. The check is EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    EXPECT_EQ(writeBDB(out, r, -1, iFormat), 0);
    return out.length() == 0 ? Bytes() : Bytes(out.data(), out.data() + out.length());
}

// A version 1.0 BDB written per metre without mirroring, as inside this
// system's own CBEFF wrappers: read with the own conventions it gives
// resolution 1000, with the ISO ones (per millimetre) a thousand times more.
Bytes ownVersion1Bdb()
{
    // The flag also leaves out the vendor data, and version 1.0 has no date field, so a timestamp
    // read back from this block can only come from its wrapper.
    return bdbOf(referenceOf({sample(3, false)}), 0x1000 | 0x400000);
}

bool readWithIsoConventions(const KVDynSigReference& r)
{
    // An empty reference also gives false, so the callers assert first that loading succeeded.
    return r.getSignatureCount() > 0 && r.getSignature(0).getResolution() != 1000;
}

}  // namespace

// Several signatures written with 0x1600 | 0x400000 are read with the ISO
// conventions (the stored files' heuristics, see Format6NestingAndFlags), so
// that value round-trips one signature only.
TEST(IsoFormats, EveryFormatValueRoundTripsByteExactly)
{
    // The three references cover one timed signature, several with different dates including an
    // unknown one, and points without times, which rely on the sample rate.
    KVDynSigReference one = referenceOf({sample(40, true)});
    KVDynSigReference several = referenceOf({sample(40, true), sample(25, true, 1600000000), sample(3, true, 0)});
    KVDynSigReference untimed = referenceOf({sample(30, false), sample(12, false)});
    struct Case {
        int format;
        int loadFlags;
        bool multi;
    };
    const Case cases[] = {
        {4, 0, true},           {0x2000, 0, true},          {0x1000, 0, false},
        {0x1000 | 0x100000, 0x100000, false},               {0x2200, 0, true},
        {0x1200, 0, false},     {0x1200 | 0x400000, 0, false}, {0x2300, 0, true},
        {0x1300, 0, false},     {0x1300 | 0x400000, 0, false}, {0x2600, 0, true},
        {0x1600, 0, true},      {0x1600 | 0x400000, 0, false}, {1, 0, false},
        {2, 0, false},          {3, 0, true},               {0x2000 | 0x800000, 0x800000, true},
        {0x1600 | 0x100000, 0x100000, true},
    };
    for (const Case& c : cases) {
        for (const KVDynSigReference* r : {&one, &several, &untimed}) {
            if (r != &one && !c.multi) {
                continue;
            }
            int rc = 0;
            Bytes first = save(*r, c.format, &rc);
            ASSERT_EQ(rc, 0) << std::hex << c.format;
            KVDynSigReference back;
            ASSERT_EQ(back.loadReference2(first.data(), static_cast<int>(first.size()), c.loadFlags), 0)
                << std::hex << c.format;
            ASSERT_EQ(back.getSignatureCount(), r->getSignatureCount()) << std::hex << c.format;
            // Saving the loaded reference again must give the same bytes, which also covers stored
            // fields that are not compared below, such as the date where the format has one. Hex
            // text makes a mismatch readable.
            EXPECT_EQ(hex(save(back, c.format)), hex(first)) << std::hex << c.format;
            // The coordinates and pressures come back as they were.
            for (int i = 0; i < r->getSignatureCount(); ++i) {
                const KVDynSigSignature& a = r->getSignature(i);
                const KVDynSigSignature& b = back.getSignature(i);
                int ax, ay, ap, at, bx, by, bp, bt;
                // A spot check of every seventh vector: 40 vectors give indexes 0 to 35, and 3
                // vectors only index 0.
                for (int k = 0; k < a.getVectorCount(); k += 7) {
                    a.getVector(k, ax, ay, ap, at);
                    b.getVector(k, bx, by, bp, bt);
                    EXPECT_EQ(ax, bx) << std::hex << c.format;
                    EXPECT_EQ(ay, by) << std::hex << c.format;
                    EXPECT_EQ(ap, bp) << std::hex << c.format;
                    EXPECT_EQ(at, bt) << std::hex << c.format;
                }
                EXPECT_EQ(a.getResolution(), b.getResolution()) << std::hex << c.format;
            }
        }
    }
}

TEST(IsoFormats, VersionTwoKeepsEveryFact)
{
    // Without times the sample rate travels as a constant time channel, while device 4 and the
    // serial number travel in the vendor data. The second signature has an unknown date, which
    // must come back as 0.
    KVDynSigReference r = referenceOf({sample(10, false), sample(5, false, 0)});
    Bytes data = save(r, 0x2000);
    KVDynSigReference back;
    ASSERT_EQ(load(back, data), 0);
    for (int i = 0; i < 2; ++i) {
        const KVDynSigSignature& a = r.getSignature(i);
        const KVDynSigSignature& b = back.getSignature(i);
        EXPECT_EQ(b.getDevice(), 4);
        EXPECT_EQ(b.getSampleRate(), 150);
        EXPECT_EQ(b.getMaxPressure(), 1023);
        EXPECT_EQ(b.getResolution(), 1000);
        EXPECT_EQ(b.getTimestamp(), a.getTimestamp());
        unsigned char serial[20];
        int len = 20;
        b.getSerial(serial, &len);
        // The string ends at the first zero byte, so getSerial has to leave one after the five
        // characters.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(serial)), "SN-77");
    }
}

TEST(IsoFormats, IsValidRecognisesTheLayouts)
{
    struct Case {
        Bytes data;
        bool valid;
    };
    // Literals are split after \0 where a digit follows, since "\0020" would be read as the octal
    // escape \002 and a 0. The explicit lengths keep the embedded zeros, at which a plain C string
    // would end. A beginning can count as valid without a full block behind it: 0x0120 and one
    // zero byte are enough.
    const Case cases[] = {
        {Builder().u32(0x0101000E).text(std::string("SDI\0 10\0", 8)).bytes, true},
        {Builder().u32(0x01010002).text(std::string("SDI\0" "020\0", 8)).bytes, true},
        {Builder().u32(0x01010002).text(std::string("SDI\0" "030\0", 8)).bytes, false},
        {Builder().u32(0x0101000E).text(std::string("SDI\0" "02", 6)).bytes, false},
        {Builder().u16(0x0004).u32(0x0101000E).u32(0).text(std::string("SDI\0 10\0", 8)).bytes, true},
        {Builder().u16(0x0204).u32(0x01010003).u8(0).u32(0).text(std::string("SDI\0 10\0", 8)).bytes, true},
        {Builder().u16(0x0204).u32(0x01010003).u32(0).text(std::string("SDI\0 10\0", 8)).bytes, false},
        {Builder().u16(0x0005).u32(0x01010003).u32(0).text(std::string("SDI\0 10\0", 8)).bytes, false},
        {Builder().u16(0x0120).u32(0x0101000E).bytes, true},
        {Builder().u16(0x0120).u32(0x01010003).bytes, false},
        {Builder().u16(0x0120).u8(0).bytes, true},
        {Builder().u16(0x0121).bytes, false},
        {Builder().text(std::string("SDI\0" "020\0", 8)).bytes, true},
        {Builder().text(std::string("SCD\0" "020\0", 8)).bytes, false},
        {Builder().text(std::string("SDI\0" "020", 7)).bytes, false},
        {Builder().le32(0x17062012).u32(0).bytes, false},
        {Bytes{0x01}, false},
        {Bytes{}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KVFFIsoIsValid(c.data.empty() ? nullptr : c.data.data(), static_cast<int>(c.data.size())),
                  c.valid)
            << hex(c.data);
    }
}

TEST(IsoFormats, LoadDetectsTheLayoutAndReportsFailures)
{
    KVDynSigReference r;
    Bytes plain = save(referenceOf({sample(3, false)}), 0x2000);
    // Seven bytes are one short of the tag and version; the twenty below end 5 bytes into the
    // first representation.
    EXPECT_EQ(load(r, Bytes(plain.begin(), plain.begin() + 7)), -1);
    EXPECT_EQ(load(r, Bytes(plain.begin(), plain.begin() + 20)), -1);  // premature end
    EXPECT_EQ(load(r, Builder().u16(0x0120).u32(0x01010003).u32(0).bytes), -1);
    EXPECT_EQ(load(r, Builder().text("hello world").bytes), -1);
    EXPECT_EQ(load(r, plain, 0x1000000), -1);
    EXPECT_EQ(KVFFIsoLoadReference2(plain.data(), -1, &r, 0), -1);
    EXPECT_EQ(KVFFIsoLoadReference2(plain.data(), 10, nullptr, 0), -1);
    EXPECT_EQ(load(r, plain, 0x400000), 0);  // accepted here, refused by loadReference2
    EXPECT_EQ(r.loadReference2(plain.data(), static_cast<int>(plain.size()), 0x400000), -1);

    // "SCD" is not ISO data: the container reader refuses it.
    Bytes scd = plain;
    scd[1] = 'C';
    EXPECT_FALSE(KVFFIsoIsValid(scd.data(), static_cast<int>(scd.size())));
    EXPECT_EQ(r.loadReference2(scd.data(), static_cast<int>(scd.size()), 0), -1);
    EXPECT_EQ(load(r, scd), -1);

    // A version 2.0 BDB without representations is written, but nothing is
    // found in it.
    KVDynSigReference none;
    Bytes empty = save(none, 0x2000);
    // Tag 4, version 4, length 4, count 2 and certification flag 1 make 15 bytes.
    EXPECT_EQ(empty.size(), 15u);
    EXPECT_EQ(load(r, empty), -1);
}

TEST(IsoFormats, SaveChecksTheFormatValue)
{
    KVDynSigReference one = referenceOf({sample(3, false)});
    KVDynSigReference two = referenceOf({sample(3, false), sample(4, false)});
    for (int format : {0x2400, 0x1100, 0x3000, 0x2000 | 0x10000, 0x2000 | 0x200000, 0, 0x100000}) {
        int rc = 0;
        EXPECT_TRUE(save(one, format, &rc).empty()) << std::hex << format;
        EXPECT_EQ(rc, -1);
    }
    // Each of these values writes a single version 1.0 BDB, which has no room for a second
    // signature.
    for (int format : {1, 2, 0x1000, 0x1200, 0x1300}) {
        int rc = 0;
        save(two, format, &rc);
        EXPECT_EQ(rc, -1) << std::hex << format;
    }
    unsigned char* block = nullptr;
    int len = 0;
    EXPECT_EQ(KVFFIsoSaveReference2(nullptr, &block, &len, 0x2000), -1);
    EXPECT_EQ(KVFFIsoSaveReference2(&one, nullptr, &len, 0x2000), -1);
    EXPECT_EQ(KVFFIsoSaveReference2(&one, &block, &len, 0x2000), 0);
    // The save call allocates the block and the caller releases it with _FreeMem.
    _FreeMem(&block);

    Bytes shortForm = save(one, 1);
    Bytes expected = Builder().u32(0x0101000E).raw(bdbOf(one, 0x1000)).bytes;
    EXPECT_EQ(hex(shortForm), hex(expected));
    // For a bare BDB saving gives the same bytes with and without 0x400000, whereas writeBDB
    // called directly honours the flag, as ownVersion1Bdb shows. In the 0x1200 wrapper below the
    // flag does count: it gives type 2 and the own conventions.
    EXPECT_EQ(save(one, 0x2000 | 0x400000), save(one, 0x2000));
    EXPECT_EQ(save(one, 0x1000 | 0x400000), save(one, 0x1000));
    EXPECT_EQ(save(one, 0x2000 | 0x100000), save(one, 0x2000));
    Bytes own = save(one, 0x1200 | 0x400000);
    EXPECT_EQ(hex(own), hex(Builder().u32(0x01010002).raw(ownVersion1Bdb()).bytes));
}

TEST(IsoFormats, Format2Types)
{
    Bytes own = Builder().u32(0x01010002).raw(ownVersion1Bdb()).bytes;
    KVDynSigReference r;
    ASSERT_EQ(load(r, own), 0);
    EXPECT_FALSE(readWithIsoConventions(r));
    EXPECT_EQ(load(r, own, 0x200000), -1);  // wrong format type
    Bytes iso = own;
    // Only the low byte of the type changes, from 2 to 14, and the same BDB is now read with the
    // ISO conventions.
    iso[3] = 0x0E;
    ASSERT_EQ(load(r, iso), 0);
    EXPECT_TRUE(readWithIsoConventions(r));
    Bytes owner = own;
    owner[1] = 2;
    EXPECT_EQ(load(r, owner), -1);
}

TEST(IsoFormats, Format3BitmapsAndDates)
{
    const Bytes bdb = ownVersion1Bdb();
    // The bitmap comes first, then the type, the fields that the bitmap announces, the BDB length
    // and the BDB.
    auto wrapper = [&](uint32_t bitmap, const Bytes& fields) {
        return Builder().u16(bitmap).u32(0x01010003).raw(fields).u32(static_cast<uint32_t>(bdb.size())).raw(bdb).bytes;
    };
    KVDynSigReference r;
    // Bit 0x2000 brings seven bytes of date as decimal digits, two to a byte, so 0x2024 is the
    // year 2024.
    ASSERT_EQ(load(r, wrapper(0x2004, Builder().u16(0x2024).u8(0x03).u8(0x15).u8(0x13).u8(0x45).u8(0x59).bytes)), 0);
    EXPECT_FALSE(readWithIsoConventions(r));
    EXPECT_EQ(r.getSignature(0).getTimestamp(), 1710510359);  // 2024-03-15 13:45:59 UTC
    // The field of bit 0x0008 is accepted as 0 and refused as 1. The type is still 3, yet the ISO
    // conventions now apply, so the bitmap takes part in that choice.
    ASSERT_EQ(load(r, wrapper(0x000C, Builder().u8(0).bytes)), 0);
    EXPECT_TRUE(readWithIsoConventions(r));
    EXPECT_EQ(load(r, wrapper(0x000C, Builder().u8(1).bytes)), -1);
    EXPECT_EQ(load(r, wrapper(0x0014, Builder().u8(0x21).bytes)), -1);
    EXPECT_EQ(load(r, wrapper(0x0024, Builder().u8(1).bytes)), -1);
    // Unparsable and out-of-range dates.
    EXPECT_EQ(load(r, wrapper(0x2004, Builder().u16(0x2024).u8(0x1A).u8(1).u8(1).u8(1).u8(1).bytes)), -1);
    // A well-formed date past the timestamp range is not an error: it is dropped and the timestamp
    // stays 0. In the case before, 0x1A is not a pair of decimal digits and the load fails.
    ASSERT_EQ(load(r, wrapper(0x2004, Builder().u16(0x2107).u8(1).u8(1).u8(0).u8(0).u8(0).bytes)), 0);
    EXPECT_EQ(r.getSignature(0).getTimestamp(), 0);
    // Bit 0x0200 adds one skipped byte before the BDB length.
    ASSERT_EQ(load(r, wrapper(0x0204, Builder().u8(0x99).bytes)), 0);
    EXPECT_TRUE(readWithIsoConventions(r));

    // What the writer makes: 0x2004 with the date of a version 1.0 BDB.
    KVDynSigReference one = referenceOf({sample(3, false, 1710510359)});
    Bytes written = save(one, 0x1300 | 0x400000);
    EXPECT_EQ(hex(Bytes(written.begin(), written.begin() + 13)), "20040101000320240315134559");
}

TEST(IsoFormats, Format6NestingAndFlags)
{
    // One signature, version 1.0, own conventions: outer BIR, complex BIR,
    // simple BIR with bitmap 0xE42020; read without the ISO conventions.
    KVDynSigReference one = referenceOf({sample(3, false, 0)});
    Bytes data = save(one, 0x1600 | 0x400000);
    EXPECT_EQ(hex(Bytes(data.begin(), data.begin() + 11)), "0120000000000101010006");
    EXPECT_EQ(hex(Bytes(data.begin() + 15, data.begin() + 21)), "012000000000");
    // The outer and the complex BIR take 15 bytes each before their child: 7 for version, bitmap
    // and counts, then 8 for the child's type and length. The simple BIR thus starts at 30.
    const size_t simple = 15 + 7 + 8;
    EXPECT_EQ(hex(Bytes(data.begin() + simple, data.begin() + simple + 5)), "0120e42020");
    EXPECT_EQ(std::string(data.begin() + simple + 15, data.begin() + simple + 30), "00000000T000000");
    KVDynSigReference r;
    ASSERT_EQ(load(r, data), 0);
    EXPECT_FALSE(readWithIsoConventions(r));

    KVDynSigReference two = referenceOf({sample(3, false, 0), sample(5, false, 0)});
    data = save(two, 0x1600 | 0x400000);
    ASSERT_EQ(load(r, data), 0);
    EXPECT_EQ(r.getSignatureCount(), 2);
    EXPECT_TRUE(readWithIsoConventions(r));

    // Three signatures in version 2.0: one child with three representations.
    KVDynSigReference three = referenceOf({sample(3, true), sample(4, true), sample(5, true)});
    data = save(three, 0x2600);
    // The last byte is the number of children: one, as a version 2.0 BDB can hold all three
    // signatures.
    EXPECT_EQ(hex(Bytes(data.begin(), data.begin() + 7)), "01200000000001");
    ASSERT_EQ(load(r, data), 0);
    EXPECT_EQ(r.getSignatureCount(), 3);
}

TEST(IsoFormats, Format6Fields)
{
    const Bytes bdb = bdbOf(referenceOf({sample(3, false)}), 0x2000);
    // Owner 257 and type 14 are the same pair as 0x0101000E in the shorter wrappers. The fields
    // must agree with the bitmap: 0xC40020 expects a length byte and the date text, 0xC00020
    // neither.
    auto simple = [&](uint32_t bitmap, const Bytes& fields, uint32_t type = 14) {
        return Builder().u16(0x0120).u24(bitmap).u16(257).u16(type).u8(0).u8(0).raw(fields)
            .u32(static_cast<uint32_t>(bdb.size())).raw(bdb).u8(0).bytes;
    };
    KVDynSigReference r;
    // A date of 8 characters is midnight of that day.
    ASSERT_EQ(load(r, simple(0xC40020, Builder().u8(8).text("20240315").bytes)), 0);
    EXPECT_EQ(r.getSignature(0).getTimestamp(), sample(3, false).getTimestamp());  // BDB date wins
    // This BDB has no date of its own, so the one in the wrapper is used and can be checked.
    const Bytes unknownDateBdb = bdbOf(referenceOf({sample(3, false, 0)}), 0x2000);
    auto undated = [&](const Bytes& fields) {
        return Builder().u16(0x0120).u24(0xC40020).u16(257).u16(14).u8(0).u8(0).raw(fields)
            .u32(static_cast<uint32_t>(unknownDateBdb.size())).raw(unknownDateBdb).u8(0).bytes;
    };
    ASSERT_EQ(load(r, undated(Builder().u8(8).text("20240315").bytes)), 0);
    // This is 19797 days of 86400 seconds; the time 13:45:59 below adds 49559.
    EXPECT_EQ(r.getSignature(0).getTimestamp(), 1710460800);
    ASSERT_EQ(load(r, undated(Builder().u8(15).text("20240315T134559").bytes)), 0);
    EXPECT_EQ(r.getSignature(0).getTimestamp(), 1710510359);
    // Nine characters include the T but no time after it, unlike the accepted lengths 8 and 15.
    EXPECT_EQ(load(r, undated(Builder().u8(9).text("20240315T").bytes)), -1);
    EXPECT_EQ(load(r, undated(Builder().u8(8).text("2024031X").bytes)), -1);  // ISO conventions: refused
    // A BDB of another type is ignored: nothing is found.
    EXPECT_EQ(load(r, simple(0xC00020, {}, 2)), -1);
    // Encrypted, undefined bits, wrong versions.
    Bytes encrypted = simple(0xC00020, {});
    // Offset 9 comes after version (2 bytes), bitmap (3), owner (2) and type (2), so this sets the
    // first of the two single bytes.
    encrypted[9] = 1;
    EXPECT_EQ(load(r, encrypted), -1);
    EXPECT_EQ(load(r, simple(0xC00021, {})), -1);
    Bytes version = simple(0xC00020, {});
    version[1] = 0x21;
    EXPECT_EQ(load(r, version), -1);

    // A child of type 3 is read by the format 3 reader.
    Bytes format3 = Builder().u16(0x0004).u32(0x0101000E).u32(static_cast<uint32_t>(bdb.size())).raw(bdb).bytes;
    Bytes parent = Builder().u16(0x0120).u24(0).u8(0).u8(1).u16(257).u16(3)
                       .u32(static_cast<uint32_t>(format3.size())).raw(format3).bytes;
    ASSERT_EQ(load(r, parent), 0);
    EXPECT_EQ(r.getSignatureCount(), 1);
}

TEST(IsoFormats, Format6NestingDepthIsBounded)
{
    const Bytes bdb = bdbOf(referenceOf({sample(3, false)}), 0x2000);
    Bytes bir = Builder().u16(0x0120).u24(0x800020).u16(257).u16(14).u8(0)
                    .u32(static_cast<uint32_t>(bdb.size())).raw(bdb).u8(0).bytes;
    KVDynSigReference r;
    for (int depth = 1; depth <= kMaxCbeffDepth + 2; ++depth) {
        // Each pass wraps the last result once more, so depth counts the wrappers and not the
        // simple BIR inside. The limit itself must still load, and the two depths beyond it must
        // fail.
        bir = Builder().u16(0x0120).u24(0).u8(0).u8(1).u16(257).u16(6).u32(static_cast<uint32_t>(bir.size()))
                  .raw(bir).bytes;
        EXPECT_EQ(load(r, bir), depth <= kMaxCbeffDepth ? 0 : -1) << depth;
    }
}
