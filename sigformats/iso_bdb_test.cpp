/*
 * Checks writeBDB and readBDB against each other and against octets built by hand. The helpers
 * turn vectors into a signature, a signature into a BDB and a BDB back into a reference; v2Start
 * builds headers for data the writer would not produce. Several tests address octets by fixed
 * offsets. In version 2.0 the header takes 15 octets and a representation header without further
 * blocks 19, so the channel inclusion field is at 34, the X preamble at 36 and the X scaling at
 * 37. The last test covers the date conversions alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sigformats/iso_bdb.h"
#include "sigformats/iso_date.h"
#include "sigformats/iso_scaling.h"
#include "sigformats/kv_dynsig_reference.h"
#include "sigformats/testing/fixtures.h"

using namespace fixtures;

namespace {

// Each vector is X, Y, pressure and time, in that order; a time of -1 stands for none.
KVDynSigSignature signature(std::initializer_list<std::array<int, 4>> vectors, int resolution = 300,
                            int sampleRate = 0, int maxPressure = 1023)
{
    KVDynSigSignature s;
    s.setResolution(resolution);
    s.setSampleRate(sampleRate);
    s.setMaxPressure(maxPressure);
    for (const auto& v : vectors) {
        s.addVector(v[0], v[1], v[2], v[3]);
    }
    return s;
}

// Writes through a reference holding just this signature, as index -1 in version 1.0 demands. A
// failure shows only in rc, so callers that expect one must pass it.
Bytes write(const KVDynSigSignature& s, int iFormat, int* rc = nullptr)
{
    KVDynSigReference r;
    r.addSignature(s, 0);
    IsoOutput out;
    int result = writeBDB(out, r, -1, iFormat);
    if (rc != nullptr) {
        *rc = result;
    }
    return Bytes(out.data(), out.data() + out.length());
}

// Clears r first, so one reference can serve several reads in a test without the signatures piling
// up.
int read(const Bytes& bdb, KVDynSigReference& r, int flags, uint32_t timestamp = 0)
{
    r.clear();
    IsoInput in(bdb.data(), static_cast<int64_t>(bdb.size()));
    return readBDB(in, r, timestamp, flags);
}

std::vector<std::array<int, 4>> vectorsOf(const KVDynSigSignature& s)
{
    std::vector<std::array<int, 4>> v(static_cast<size_t>(s.getVectorCount()));
    for (int i = 0; i < s.getVectorCount(); ++i) {
        s.getVector(i, v[i][0], v[i][1], v[i][2], v[i][3]);
    }
    return v;
}

// Gives the two octets of an encoded scaling as one number, high octet first, and lets CannotScale
// pass to the caller.
uint32_t scalingOf(double value)
{
    IsoOutput out;
    encodeScaling(out, value);
    return static_cast<uint32_t>(out.data()[0]) << 8 | out.data()[1];
}

// Version 2.0 header and one representation header with unknown date.
Builder v2Start(uint32_t recordLength = 0)
{
    Builder b;
    b.text(std::string("SDI\0" "020\0", 8)).u32(recordLength).u16(1).u8(0);
    b.u32(0).u16(0xFFFF).u8(0xFF).u8(0xFF).u8(0xFF).u8(0xFF).u8(0xFF).u16(0xFFFF);
    b.u8(0).u16(0).u16(0).u8(0);
    return b;
}

}  // namespace

TEST(IsoBdb, WritesVersion2AsLaidOut)
{
    KVDynSigSignature s = signature({{10, 20, 512, -1}, {30, 5, 1023, -1}});
    Bytes bdb = write(s, 0x2000);

    Builder expected;
    // The total length is 79: 15 octets of header and 64 of representation. The 64 are 19 of
    // header, 2 for the inclusion field, 3 each for X and Y, 5 for F, 3 for the count, 12 for the
    // samples and 17 for the extended data.
    expected.text(std::string("SDI\0" "020\0", 8)).u32(8 + 4 + 3 + 64).u16(1).u8(0);
    expected.u32(64).u16(0xFFFF).u8(0xFF).u8(0xFF).u8(0xFF).u8(0xFF).u8(0xFF).u16(0xFFFF);
    expected.u8(0).u16(0).u16(0).u8(0);
    // 0xC040 includes X, Y and F. X and Y carry only a scaling (0x80), F its minimum and maximum
    // (0x60).
    expected.u16(0xC040).u8(0x80).u16(0x9BD0).u8(0x80).u16(0x9BD0).u8(0x60).u16(0).u16(1023);
    expected.u24(2);
    expected.u16(0x800A).u16(0x8005).u16(512);   // Y mirrored: 20 + 5 - 20
    expected.u16(0x801E).u16(0x8014).u16(1023);
    expected.u16(15).text("ZOLQ").u8(1).u16(1).u8(0).u8(2).u16(4).u32(0);
    EXPECT_EQ(hex(bdb), hex(expected.bytes));

    KVDynSigReference r;
    ASSERT_EQ(read(bdb, r, 0), 0);
    ASSERT_EQ(r.getSignatureCount(), 1);
    EXPECT_EQ(r.getSignature(0).getResolution(), 300);
    EXPECT_EQ(r.getSignature(0).getMaxPressure(), 1023);
    // The reader mirrors Y a second time, which restores it. The minima 10 and 5 are positive, so
    // nothing is shifted, and a maximum of 1023 leaves the pressures unchanged.
    EXPECT_EQ(vectorsOf(r.getSignature(0)), vectorsOf(s));
}

TEST(IsoBdb, ScalingValues)
{
    EXPECT_EQ(scalingOf(300 / 25.4), 0x9BD0u);
    // The top 5 bits are the exponent plus 16, the lower 11 the fraction: 0x9BD0 holds 19 and 976,
    // so (1 + 976 / 2048) * 2^3 = 11.8125.
    EXPECT_DOUBLE_EQ(decodeScaling(0x9BD0), 11.8125);
    EXPECT_EQ(scalingOf(1), 16u << 11);
    EXPECT_EQ(scalingOf(1000), scalingOf(1000.0));
    EXPECT_NEAR(decodeScaling(scalingOf(1000)), 1000, 0.5);
    // Rounding up to 4096 moves to the next exponent.
    EXPECT_EQ(scalingOf(0.99999), 16u << 11);
    EXPECT_THROW(scalingOf(0), CannotScale);
    EXPECT_THROW(scalingOf(-5), CannotScale);
    // The exponent field holds 0 to 31, for 2^-16 to 2^15. 70000 lies above 2^16 and would need
    // 32, 2^-17 would need -1; 2^-16 is the smallest value that fits.
    EXPECT_THROW(scalingOf(70000), CannotScale);
    EXPECT_THROW(scalingOf(std::ldexp(1.0, -17)), CannotScale);
    EXPECT_NO_THROW(scalingOf(std::ldexp(1.0, -16)));
}

TEST(IsoBdb, Version1PerMetreReadsBackWithoutIsoConventions)
{
    KVDynSigSignature s = signature({{10, 20, 512, -1}, {30, 5, 1023, -1}});
    Bytes bdb = write(s, 0x1000 | 0x100000);
    ASSERT_GE(bdb.size(), 14u);
    EXPECT_EQ(std::string(bdb.begin(), bdb.begin() + 8), std::string("SDI\0 10\0", 8));
    // Version 1.0 has no representation header: the inclusion field follows the 8 octets of ID and
    // version, the X preamble is at 10 and the scaling at 11. 300 per inch are 300000 / 25.4 per
    // metre.
    EXPECT_EQ(static_cast<uint32_t>(bdb[11]) << 8 | bdb[12], scalingOf(300000 / 25.4));
    KVDynSigReference r;
    ASSERT_EQ(read(bdb, r, 0), 0);
    EXPECT_EQ(r.getSignature(0).getResolution(), 300);
    // Written mirrored, read without mirroring.
    int x, y, p, t;
    r.getSignature(0).getVector(0, x, y, p, t);
    // The range is 5 to 20, so the writer turned 20 into 5. X and Y carry nothing but a scaling,
    // so the reader stays with its own conventions and leaves the 5.
    EXPECT_EQ(y, 5);
}

TEST(IsoBdb, TimesAreMillisecondsModulo65536)
{
    KVDynSigSignature s = signature({{10, 10, 1, 0}, {11, 11, 2, 65535}, {12, 12, 3, 65536 + 7}}, 300, 200);
    Bytes bdb = write(s, 0x2000);
    // 0xC140 includes X, Y, T and F. The third time, 65543, does not fit 16 bits and comes back as
    // 65543 - 65536 = 7.
    EXPECT_EQ(bdb[34], 0xC1);
    EXPECT_EQ(bdb[35], 0x40);
    KVDynSigReference r;
    ASSERT_EQ(read(bdb, r, 0), 0);
    auto v = vectorsOf(r.getSignature(0));
    EXPECT_EQ(v[1][3], 65535);
    EXPECT_EQ(v[2][3], 7);
    // With times the sample rate is not written.
    EXPECT_EQ(r.getSignature(0).getSampleRate(), 0);
}

TEST(IsoBdb, SampleRateTravelsInTheDtChannel)
{
    KVDynSigSignature s = signature({{10, 10, 1, -1}, {11, 11, 2, -1}}, 300, 200);
    Bytes bdb = write(s, 0x2000);
    // 0xC0C0 has DT in the place of T. It is constant and its scaling holds the rate, so the
    // samples themselves come back without times.
    EXPECT_EQ(bdb[34], 0xC0);
    EXPECT_EQ(bdb[35], 0xC0);
    KVDynSigReference r;
    ASSERT_EQ(read(bdb, r, 0), 0);
    EXPECT_EQ(r.getSignature(0).getSampleRate(), 200);
    EXPECT_EQ(vectorsOf(r.getSignature(0))[1][3], -1);

    int rc = 0;
    // A rate of 70000 is beyond the largest scaling that can be encoded, so writeBDB fails with
    // -1.
    write(signature({{1, 1, 1, -1}}, 300, 70000), 0x2000, &rc);
    EXPECT_EQ(rc, -1);
}

TEST(IsoBdb, CoordinatesShiftOnlyWhenNotPositive)
{
    KVDynSigReference r;
    ASSERT_EQ(read(write(signature({{-10, 5, 1, -1}, {90, 7, 1, -1}}), 0x2000), r, 0), 0);
    auto v = vectorsOf(r.getSignature(0));
    // The minimum of -10 moves to 0 and takes 90 along to 100. In the second signature the minimum
    // of 5 is positive and both values stay.
    EXPECT_EQ(v[0][0], 0);
    EXPECT_EQ(v[1][0], 100);
    ASSERT_EQ(read(write(signature({{5, 5, 1, -1}, {90, 7, 1, -1}}), 0x2000), r, 0), 0);
    v = vectorsOf(r.getSignature(0));
    EXPECT_EQ(v[0][0], 5);
    EXPECT_EQ(v[1][0], 90);
}

TEST(IsoBdb, WideRangesAreScaledIn64Bits)
{
    // 70000 units: written with scale 65535 / 70000, read into 32001 steps.
    KVDynSigSignature s = signature({{0, 0, 1, -1}, {70000, 100, 1, -1}});
    Bytes bdb = write(s, 0x2000);
    const double scale = 65535.0 / 70000;
    EXPECT_EQ(static_cast<uint32_t>(bdb[37]) << 8 | bdb[38], scalingOf(300 * scale / 25.4));
    KVDynSigReference r;
    ASSERT_EQ(read(bdb, r, 0), 0);
    auto v = vectorsOf(r.getSignature(0));
    // The written range of 65535 exceeds 32000, so the reader scales by 32001 / 65536 and the far
    // end lands on 32000. The tolerance of 2 below allows for the rounding of the resolution on
    // the way.
    EXPECT_EQ(v[1][0], 32000);
    EXPECT_NEAR(r.getSignature(0).getResolution(), 300 * scale * 32001 / 65536, 2);

    // Coordinates from a page: the range exceeds 32 bits.
    KVDynSigSignature page = signature({{-2000000000, -2000000000, 1, -1}, {2000000000, 2000000000, 1, -1},
                                        {0, 0, 1, -1}});
    int rc = 0;
    bdb = write(page, 0x2000, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(read(bdb, r, 0), 0);
    v = vectorsOf(r.getSignature(0));
    // The span of 4000000000 needs 64-bit differences on writing. The centre of the page must come
    // back at the centre of the 32000 steps, within 1 for rounding.
    EXPECT_EQ(v[0][0], 0);
    EXPECT_EQ(v[1][0], 32000);
    EXPECT_NEAR(v[2][0], 16000, 1);
    EXPECT_NEAR(v[2][1], 16000, 1);
}

TEST(IsoBdb, PressureFollowsTheMaximum)
{
    KVDynSigSignature s = signature({{1, 1, 512, -1}, {2, 2, 1023, -1}}, 300, 0, 255);
    Bytes bdb = write(s, 0x2000);
    // F values after X and Y of each sample.
    const size_t samples = bdb.size() - 17 - 2 * 6;
    // 512 of 1024 steps becomes 128 of 256 with a maximum of 255, and the reader returns 128 *
    // 1024 / 256 = 512.
    EXPECT_EQ(bdb[samples + 4] << 8 | bdb[samples + 5], 128);
    EXPECT_EQ(bdb[samples + 10] << 8 | bdb[samples + 11], 256);
    KVDynSigReference r;
    ASSERT_EQ(read(bdb, r, 0), 0);
    auto v = vectorsOf(r.getSignature(0));
    EXPECT_EQ(v[0][2], 512);
    EXPECT_EQ(v[1][2], 1023);
    EXPECT_EQ(r.getSignature(0).getMaxPressure(), 255);
}

TEST(IsoBdb, VendorDataCarriesDeviceAndSerial)
{
    KVDynSigSignature s = signature({{1, 1, 1, -1}});
    s.setDevice(0x01020304);
    Bytes plain = write(s, 0x2000);
    // The last 17 octets are the length 15, the tag, a record of type 1 and the device record of
    // type 2, high octet first.
    EXPECT_EQ(hex(Bytes(plain.end() - 17, plain.end())), hex(Builder().u16(15).text("ZOLQ").u8(1).u16(1).u8(0)
                                                                    .u8(2).u16(4).u32(0x01020304).bytes));
    s.setSerial(reinterpret_cast<const unsigned char*>("AB"), 2);
    Bytes withSerial = write(s, 0x2000);
    EXPECT_EQ(hex(Bytes(withSerial.end() - 5, withSerial.end())), hex(Builder().u8(3).u16(2).text("AB").bytes));
    KVDynSigReference r;
    ASSERT_EQ(read(withSerial, r, 0), 0);
    EXPECT_EQ(r.getSignature(0).getDevice(), 0x01020304);
    unsigned char serial[20];
    int len = 20;
    r.getSignature(0).getSerial(serial, &len);
    // Comparing 3 characters also checks that getSerial leaves a zero behind the two of the
    // serial.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(serial), 3), std::string("AB\0", 3));
    // Ignored with 0x800000, not written with it.
    ASSERT_EQ(read(withSerial, r, 0x800000), 0);
    EXPECT_EQ(r.getSignature(0).getDevice(), 0);
    Bytes none = write(s, 0x2000 | 0x800000);
    // Of the 17 octets only the length field remains, so 15 are gone.
    EXPECT_EQ(none.size(), plain.size() - 15);
}

TEST(IsoBdb, ResolutionZeroAndUnknownDates)
{
    KVDynSigSignature s = signature({{1, 1, 1, -1}}, 0);
    Bytes bdb = write(s, 0x2000);
    // A resolution of 0 has no encodable scaling, so the X preamble is written without the scaling
    // bit, and the reader in turn reports 0.
    EXPECT_EQ(bdb[36], 0x00);
    KVDynSigReference r;
    ASSERT_EQ(read(bdb, r, 0, 777), 0);
    EXPECT_EQ(r.getSignature(0).getResolution(), 0);
    EXPECT_EQ(r.getSignature(0).getTimestamp(), 777);

    s.setResolution(300);
    s.setTimestamp(1700000000);  // 2023-11-14 22:13:20
    bdb = write(s, 0x2000);
    // The date starts at 15 + 4 = 19, behind the representation length: 07e7 is 2023, then 0b, 0e,
    // 16, 0d and 14 for 11, 14, 22, 13 and 20. ffff marks unknown milliseconds. This date now wins
    // over the 777 passed in.
    EXPECT_EQ(hex(Bytes(bdb.begin() + 19, bdb.begin() + 28)), "07e70b0e160d14ffff");
    ASSERT_EQ(read(bdb, r, 0, 777), 0);
    EXPECT_EQ(r.getSignature(0).getTimestamp(), 1700000000);
}

TEST(IsoBdb, EmptyVersion2AndRepresentationsThatDisagree)
{
    KVDynSigReference none;
    IsoOutput out;
    ASSERT_EQ(writeBDB(out, none, -1, 0x2000), 0);
    Bytes bdb(out.data(), out.data() + out.length());
    EXPECT_EQ(bdb.size(), 15u);
    KVDynSigReference r;
    EXPECT_EQ(read(bdb, r, 0), 0);
    EXPECT_EQ(r.getSignatureCount(), 0);

    KVDynSigReference one;
    one.addSignature(signature({{1, 1, 1, -1}}), 0);
    IsoOutput v1;
    EXPECT_EQ(writeBDB(v1, none, -1, 0x1000), -1);
    one.addSignature(signature({{1, 1, 1, -1}}), 0);
    // With two signatures index -1 is ambiguous for version 1.0; naming index 1 makes the same
    // reference writable.
    EXPECT_EQ(writeBDB(v1, one, -1, 0x1000), -1);
    EXPECT_EQ(writeBDB(v1, one, 1, 0x1000), 0);

    KVDynSigReference two;
    two.addSignature(signature({{1, 1, 1, -1}}, 300, 100), 0);
    KVDynSigSignature other = signature({{1, 1, 1, -1}}, 300, 100);
    other.setDevice(5);
    KVDynSigReference second;
    second.addSignature(other, 0);
    IsoOutput a, b;
    writeBDB(a, two, -1, 0x2000);
    writeBDB(b, second, -1, 0x2000);
    // Splice the second representation into the first BDB.
    Bytes merged(a.data(), a.data() + a.length());
    // Leaves out the 15 octets of the second header. The number of representations is at 12 and
    // 13, so setting octet 13 to 2 announces both.
    merged.insert(merged.end(), b.data() + 15, b.data() + b.length());
    merged[13] = 2;
    IsoInput in(merged.data(), static_cast<int64_t>(merged.size()));
    r.clear();
    // The devices 0 and 5 differ, so addSignature refuses the second signature and its exception
    // passes through readBDB. The first one has already been added and stays.
    EXPECT_THROW(readBDB(in, r, 0, 0), std::invalid_argument);
    EXPECT_EQ(r.getSignatureCount(), 1);
}

TEST(IsoBdb, ReaderRefusals)
{
    struct Case {
        const char* what;
        Bytes bdb;
        int rc;
    };
    auto body = [](uint32_t inclusion) {
        return v2Start().u16(inclusion);
    };
    const Case cases[] = {
        {"compressed", Builder().text(std::string("SCD\0" "020\0", 8)).bytes, -1},
        {"header id", Builder().text(std::string("SDX\0" "020\0", 8)).bytes, -1},
        {"version", Builder().text(std::string("SDI\0" "030\0", 8)).bytes, -1},
        {"certified", Builder().text(std::string("SDI\0" "020\0", 8)).u32(0).u16(1).u8(1).bytes, -1},
        {"no F", body(0xC000).u8(0).u8(0).u24(0).u16(0).bytes, -35},
        {"S attributes", body(0xC060).u8(0).u8(0).u8(0).u8(0x80).u16(0).u24(0).u16(0).bytes, -1},
        {"reserved bit", body(0xC040).u8(0x01).u8(0).u8(0).u24(0).u16(0).bytes, -1},
        {"min above max", body(0xC040).u8(0x60).u16(0x8005).u16(0x8004).u8(0).u8(0).u24(0).u16(0).bytes, -1},
        {"linear removed", body(0xC040).u8(0x02).u8(0).u8(0).u24(0).u16(0).bytes, -1},
        {"no values", body(0xC040).u8(0x04).u8(0x04).u8(0x04).u24(5).u16(0).bytes, -1},
        {"v1 reserved", Builder().text(std::string("SDI\0 10\0", 8)).u16(0xC040).u8(0).u8(0).u8(0).u8(1).u8(0).u24(0).bytes, -1},
        {"v1 body preamble", Builder().text(std::string("SDI\0 10\0", 8)).u16(0xC040).u8(0).u8(0).u8(0).u8(0).u8(0x40).u24(0).bytes, -1},
    };
    for (const Case& c : cases) {
        KVDynSigReference r;
        EXPECT_EQ(read(c.bdb, r, 0), c.rc) << c.what;
    }
    // Cut anywhere, a BDB ends with IsoOutOfRange.
    Bytes good = write(signature({{1, 2, 3, 4}, {5, 6, 7, 8}}), 0x2000);
    for (size_t n = 0; n < good.size(); ++n) {
        KVDynSigReference r;
        Bytes cut(good.begin(), good.begin() + n);
        // Below 4 octets the header ID cannot match, which is an ordinary -1. From 4 on the ID is
        // right and the first read past the end throws, down to a single missing octet of the
        // extended data.
        if (n < 4) {
            EXPECT_EQ(read(cut, r, 0), -1);
        } else {
            EXPECT_THROW(read(cut, r, 0), IsoOutOfRange) << n;
        }
    }
}

TEST(IsoBdb, ReadsForeignChannelLayouts)
{
    // X, Y, DT (not constant), F and S with a discarded channel 13; the
    // contact channel zeroes the pressure of sample 2.
    Builder b = v2Start();
    b.u16(0xE0E0);
    b.u8(0x80).u16(scalingOf(10)).u8(0x80).u16(scalingOf(10)).u8(0x00);  // X, Y, channel 13
    b.u8(0x00).u8(0x20).u16(100).u8(0x00);                                // DT, F max 100, S
    b.u24(2);
    // Values come in bit order: X, Y, channel 13, DT, F and S. The 9 of channel 13 is read and
    // dropped.
    b.u16(0x8000 + 50).u16(0x8000 + 60).u16(9).u16(10).u16(100).u8(1);
    b.u16(0x8000 + 70).u16(0x8000 + 80).u16(9).u16(15).u16(50).u8(0);
    b.u16(0);
    KVDynSigReference r;
    ASSERT_EQ(read(b.bytes, r, 0), 0);
    const KVDynSigSignature& s = r.getSignature(0);
    // 10 per mm times 25.4 is 254. The rate is 0 because a varying DT channel gives times instead.
    EXPECT_EQ(s.getResolution(), 254);
    EXPECT_EQ(s.getSampleRate(), 0);
    EXPECT_EQ(s.getMaxPressure(), 100);
    auto v = vectorsOf(s);
    // Y is mirrored within 60 to 80, so the two samples swap their values. The DT values 10 and 15
    // add up to the times 10 and 25.
    EXPECT_EQ(v[0], (std::array<int, 4>{50, 80, 100 * 1024 / 101, 10}));
    EXPECT_EQ(v[1], (std::array<int, 4>{70, 60, 0, 25}));
}

TEST(IsoDates, ConvertBothWays)
{
    IsoDate d;
    secondsToDate(&d, 0);
    EXPECT_EQ(d.year, 1970);
    secondsToDate(&d, 951782400);  // 2000-02-29
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 29);
    secondsToDate(&d, 0xFFFFFFFFu);  // 2106-02-07 06:28:15
    EXPECT_EQ(d.year, 2106);
    EXPECT_EQ(d.second, 15);
    uint32_t seconds = 0;
    EXPECT_EQ(dateToSeconds(&seconds, IsoDate{2000, 2, 29, 0, 0, 0}), 0);
    EXPECT_EQ(seconds, 951782400u);
    // 1900 is divisible by 100 but not by 400, so it has no February 29, unlike 2000.
    EXPECT_EQ(dateToSeconds(&seconds, IsoDate{1900, 2, 29, 0, 0, 0}), -1);
    EXPECT_EQ(dateToSeconds(&seconds, IsoDate{1969, 12, 31, 23, 59, 59}), -1);
    // The last second that fits 32 unsigned bits, 4294967295; one second more is refused.
    EXPECT_EQ(dateToSeconds(&seconds, IsoDate{2106, 2, 7, 6, 28, 15}), 0);
    EXPECT_EQ(dateToSeconds(&seconds, IsoDate{2106, 2, 7, 6, 28, 16}), -1);
    EXPECT_EQ(dateToSeconds(&seconds, IsoDate{2020, 1, 1, 24, 0, 0}), -1);
    EXPECT_EQ(dateToSeconds(&seconds, IsoDate{1581, 1, 1, 0, 0, 0}), -1);
    // dateToTimestamp has a tighter limit than dateToSeconds, which accepts dates up to 2106.
    EXPECT_FALSE(dateToTimestamp(&seconds, IsoDate{2040, 1, 1, 0, 0, 0}));
    EXPECT_TRUE(isLeapYear(2000));
    EXPECT_FALSE(isLeapYear(2100));
    // The round trip covers the last second of a day, the first of the next, and values on both
    // sides of the signed 32-bit limit.
    for (uint32_t s : {0u, 86399u, 86400u, 1700000000u, 2147483647u, 4000000000u}) {
        secondsToDate(&d, s);
        EXPECT_EQ(dateToSeconds(&seconds, d), 0);
        EXPECT_EQ(seconds, s);
    }
}
