/*
 * Checks the container format from outside and inside: the header, the compressed and partly
 * encrypted payload, and the reference and template records within. Many inputs and expected bytes
 * come from Builder, a Python script or the openssl command, so a mistake shared by writer and
 * reader still shows. sampleSignature gives repeatable input, save and load carry it through the
 * library, and expectSameSignature compares the result. One test changes the process environment
 * and has to put it back for the tests after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sigformats/byte_order.h"
#include "sigformats/kv_dynsig_reference.h"
#include "sigformats/kv_dynsig_template.h"
#include "sigformats/payload_records.h"
#include "sigformats/sig_container.h"
#include "sigformats/testing/fixtures.h"
#include "utility/oshdr.h"

using namespace fixtures;

namespace {

// The key of the stored containers, which a changed build must keep.
const char kStoredKeyHex[] = "4b562d44796e5369672d51756f7276656c2d436f6e7461696e65722d4b657931";

// Decodes a container without the library's code. Payloads of 216 bytes or more hold 16 added
// bytes: a marker at 100 and eight zeros at 140. The 32 bytes between them and up to 15 blocks of
// 16 from offset 148 are decrypted. For a payload of 216, n is 200, so (200 - 132) // 16 = 4
// blocks are decrypted and the last 4 bytes are copied. The output is the magic and the record in
// hexadecimal.
const char kDecodeScript[] = R"(
import struct, subprocess, sys, zlib
data = open(sys.argv[1], 'rb').read()
key = sys.argv[2]
magic, original, compressed = struct.unpack('<III', data[:12])
p = data[12:]
def decrypt(b):
    return subprocess.run(['openssl', 'enc', '-d', '-aes-256-ecb', '-K', key, '-nopad'],
                          input=b, capture_output=True, check=True).stdout
if len(p) >= 216:
    assert p[100:108] == b'00000003' and p[140:148] == bytes(8)
    n = len(p) - 16
    blocks = min(15, (n - 132) // 16)
    c = p[:100] + decrypt(p[108:140]) + decrypt(p[148:148 + 16 * blocks]) + p[148 + 16 * blocks:]
else:
    c = p
assert len(c) == compressed
record = zlib.decompress(c)
assert len(record) == original
sys.stdout.write('%08x ' % magic + record.hex())
)";

// Signature entries of the reference record, laid out by hand.
void putEntry(Builder& b, const KVDynSigSignature& s, bool times)
{
    // An entry takes 24 + 20 + 4 + 4 = 52 bytes before its vectors, and each vector 12, or 16 with
    // times. The size checks below rely on these numbers.
    b.u32(0x000005DC).u32(0x0000046D);
    b.u32(static_cast<uint32_t>(s.getResolution())).u32(static_cast<uint32_t>(s.getDevice()));
    b.u32(static_cast<uint32_t>(s.getSampleRate())).u32(static_cast<uint32_t>(s.getMaxPressure()));
    unsigned char serial[20];
    int len = 20;
    s.getSerial(serial, &len);
    b.raw(Bytes(serial, serial + 20)).u32(s.getTimestampSeconds());
    b.u32(static_cast<uint32_t>(s.getVectorCount()));
    for (int i = 0; i < s.getVectorCount(); ++i) {
        int x, y, p, t;
        s.getVector(i, x, y, p, t);
        b.u32(static_cast<uint32_t>(x)).u32(static_cast<uint32_t>(y)).u32(static_cast<uint32_t>(p));
        if (times) {
            b.u32(static_cast<uint32_t>(t));
        }
    }
}

Bytes referenceRecord(uint32_t version, const std::vector<KVDynSigSignature>& signatures, bool times)
{
    Builder b;
    // Two bytes of length, 11 of text and two 32-bit words make 21 bytes before the first entry.
    b.u16(11).text("QUORVEL rzk").u32(version).u32(static_cast<uint32_t>(signatures.size()));
    for (const KVDynSigSignature& s : signatures) {
        putEntry(b, s, times);
    }
    return b.bytes;
}

KVDynSigSignature sampleSignature(int vectors, bool times, unsigned seed = 1)
{
    KVDynSigSignature s;
    s.setDevice(3);
    s.setResolution(2540);
    s.setSampleRate(200);
    s.setMaxPressure(1023);
    s.setTimestamp(1700000000);
    s.setSerial(reinterpret_cast<const unsigned char*>("STU-540 0815"), 12);
    // A linear congruential generator, so a seed gives the same vectors on each run; the masks
    // keep x in 1000..2023, y in 500..1011 and pressure in 0..1023, the maximum set above.
    unsigned state = seed;
    for (int i = 0; i < vectors; ++i) {
        state = state * 1103515245u + 12345u;
        s.addVector(1000 + static_cast<int>(state >> 20 & 1023), 500 + static_cast<int>(state >> 8 & 511),
                    static_cast<int>(state >> 3 & 1023), times ? i * 5 : -1);
    }
    return s;
}

KVDynSigReference referenceOf(const std::vector<KVDynSigSignature>& signatures)
{
    KVDynSigReference r;
    for (const KVDynSigSignature& s : signatures) {
        r.addSignature(s, 0);
    }
    return r;
}

int load(KVDynSigReference& r, const Bytes& data)
{
    return LoadBufferedReferenceDyn(data.empty() ? nullptr : data.data(), static_cast<int>(data.size()), &r);
}

// The serial is not compared here; the byte comparison of the decoded record in the first test
// covers it.
void expectSameSignature(const KVDynSigSignature& a, const KVDynSigSignature& b)
{
    EXPECT_EQ(a.getResolution(), b.getResolution());
    EXPECT_EQ(a.getDevice(), b.getDevice());
    EXPECT_EQ(a.getSampleRate(), b.getSampleRate());
    EXPECT_EQ(a.getMaxPressure(), b.getMaxPressure());
    EXPECT_EQ(a.getTimestamp(), b.getTimestamp());
    // A different count ends the helper here, since the loop could otherwise index past the end of
    // b.
    ASSERT_EQ(a.getVectorCount(), b.getVectorCount());
    for (int i = 0; i < a.getVectorCount(); ++i) {
        int v[4], w[4];
        a.getVector(i, v[0], v[1], v[2], v[3]);
        b.getVector(i, w[0], w[1], w[2], w[3]);
        EXPECT_EQ(std::vector<int>(v, v + 4), std::vector<int>(w, w + 4)) << i;
    }
}

Bytes payloadOf(const unsigned char* c, int n)
{
    unsigned char* out = nullptr;
    int len = 0;
    // The last argument leaves 12 bytes in front for the container header, so the payload starts
    // at index 12 of the result.
    EXPECT_EQ(protectPayload(c, n, &out, &len, 12), 0);
    Bytes payload(out, out + len);
    _FreeMem(&out);
    return payload;
}

}  // namespace

TEST(Container, OutsideScriptDecodesWhatTheWriterWrote)
{
    harvox::testing::TemporaryFolder dir("sigformats");
    std::string script = writeFileBytes(dir, "decode.py", Builder().text(kDecodeScript).bytes);
    struct Case {
        std::vector<KVDynSigSignature> signatures;
        bool times;
        uint32_t magic;
    };
    // Three vectors give records of 121 bytes with times and 109 without, too small for
    // encryption; the larger cases vary the number of signatures and vectors.
    const Case cases[] = {
        {{sampleSignature(3, true)}, true, 0x17062012},
        {{sampleSignature(3, false)}, false, 0x07111998},
        {{sampleSignature(400, true), sampleSignature(30, true, 7)}, true, 0x17062012},
        {{sampleSignature(2000, false)}, false, 0x07111998},
    };
    for (const Case& c : cases) {
        KVDynSigReference reference = referenceOf(c.signatures);
        Bytes container = save(reference, 4);
        ASSERT_FALSE(container.empty());
        std::string file = writeFileBytes(dir, "container" + std::to_string(container.size()), container);
        std::string outFile = dir / ("decoded" + std::to_string(container.size()));
        ASSERT_EQ(run("python3 " + script + " " + file + " " + kStoredKeyHex + " > " + outFile), 0);
        Bytes decoded = readFileBytes(outFile);
        char magic[16];
        std::snprintf(magic, sizeof magic, "%08x ", c.magic);
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()),
                  magic + hex(referenceRecord(0x102, c.signatures, c.times)));

        KVDynSigReference back;
        ASSERT_EQ(load(back, container), 0);
        ASSERT_EQ(back.getSignatureCount(), static_cast<int>(c.signatures.size()));
        for (size_t i = 0; i < c.signatures.size(); ++i) {
            expectSameSignature(back.getSignature(static_cast<int>(i)), c.signatures[i]);
        }
        // Saving the loaded reference must give the same bytes, so loading loses nothing that the
        // container stores.
        EXPECT_EQ(save(back, 4), container);
    }
}

TEST(Container, RecordSizesAndMagicsFollowTheTimes)
{
    KVDynSigSignature timed = sampleSignature(3, true);
    Bytes container = save(referenceOf({timed}), 4);
    ASSERT_GE(container.size(), 12u);
    EXPECT_EQ(readLittle32(container.data()), 0x17062012u);
    // 21 for the record header, 52 for the entry and 3 * 16 for the timed vectors.
    EXPECT_EQ(readLittle32(container.data() + 4), 21u + 52u + 48u);
    EXPECT_EQ(readLittle32(container.data() + 8), container.size() - 12);

    KVDynSigSignature untimed = timed;
    // One vector without a time makes the whole signature untimed. Four vectors of 12 bytes are
    // again 48, so the length stays 121 and the magic tells the two layouts apart.
    untimed.addVector(1, 1, 1, -1);
    container = save(referenceOf({untimed}), 4);
    EXPECT_EQ(readLittle32(container.data()), 0x07111998u);
    EXPECT_EQ(readLittle32(container.data() + 4), 21u + 52u + 48u);

    // A reference with an empty signature is written without times.
    KVDynSigSignature empty;
    empty.setSampleRate(200);
    empty.setDevice(3);
    KVDynSigReference mixed = referenceOf({timed, empty});
    container = save(mixed, 4);
    EXPECT_EQ(readLittle32(container.data()), 0x07111998u);

    KVDynSigReference none;
    int rc = 0;
    EXPECT_TRUE(save(none, 4, &rc).empty());
    EXPECT_EQ(rc, -1);
}

TEST(Container, PayloadIsEncryptedFrom200CompressedBytes)
{
    Bytes c(420);
    for (size_t i = 0; i < c.size(); ++i) {
        c[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    Bytes plain = payloadOf(c.data(), 199);
    EXPECT_EQ(plain.size(), 12u + 199u);
    EXPECT_TRUE(std::equal(c.begin(), c.begin() + 199, plain.begin() + 12));

    // From 200 on, the eight marker bytes and eight zeros add 16. They stand at payload offsets
    // 100 and 140, which is 112 and 152 with the header room.
    Bytes p = payloadOf(c.data(), 200);
    ASSERT_EQ(p.size(), 12u + 216u);
    EXPECT_EQ(std::string(p.begin() + 112, p.begin() + 120), "00000003");
    EXPECT_EQ(Bytes(p.begin() + 152, p.begin() + 160), Bytes(8, 0));
    EXPECT_TRUE(std::equal(c.begin(), c.begin() + 100, p.begin() + 12));

    // 132 + 15 x 16 + 20 bytes: the 15 blocks are encrypted, the 20 after
    // them stay as they are.
    const int n = 132 + 15 * 16 + 20;
    p = payloadOf(c.data(), n);
    ASSERT_EQ(p.size(), 12u + n + 16u);
    // The block area moves from 132 in the input to 148 in the payload, and the tail from 132 +
    // 240 = 372 to 388.
    for (int block = 0; block < 15; ++block) {
        EXPECT_FALSE(std::equal(c.begin() + 132 + 16 * block, c.begin() + 148 + 16 * block,
                                p.begin() + 12 + 148 + 16 * block));
    }
    EXPECT_TRUE(std::equal(c.begin() + 372, c.begin() + n, p.begin() + 12 + 388));

    // 199 and 200 lie on both sides of the limit, and 216 is itself the smallest size of an
    // encrypted payload.
    for (int len : {199, 200, 216, n, 420}) {
        Bytes payload = payloadOf(c.data(), len);
        unsigned char* out = nullptr;
        int outLen = 0;
        ASSERT_EQ(unprotectPayload(payload.data() + 12, static_cast<int>(payload.size()) - 12, &out, &outLen), 0);
        EXPECT_EQ(Bytes(out, out + outLen), Bytes(c.begin(), c.begin() + len)) << len;
        _FreeMem(&out);
    }
}

// The smallest encrypted payload is 200 + 16 = 216 bytes, so 215 bytes are taken as plain whatever
// they hold. At 216 the marker is required: the x bytes give -11 and no buffer.
TEST(Container, UnprotectTakesShortPayloadsAsPlainAndNeedsAMarker)
{
    Bytes p(216, 'x');
    unsigned char* out = nullptr;
    int len = 0;
    EXPECT_EQ(unprotectPayload(p.data(), 215, &out, &len), 0);
    EXPECT_EQ(len, 215);
    _FreeMem(&out);
    EXPECT_EQ(unprotectPayload(p.data(), 216, &out, &len), -11);
    EXPECT_EQ(out, nullptr);
}

TEST(Container, HeaderAndLengthChecks)
{
    KVDynSigReference r;
    const Bytes record = referenceRecord(0x102, {sampleSignature(3, false)}, false);
    const Bytes good = plainContainer(0x07111998, record);
    ASSERT_EQ(load(r, good), 0);
    EXPECT_EQ(r.getSignatureCount(), 1);

    // Eleven bytes cannot hold the header, and twelve hold it without a payload.
    EXPECT_EQ(load(r, Bytes(good.begin(), good.begin() + 11)), -1);
    EXPECT_EQ(load(r, Bytes(good.begin(), good.begin() + 12)), -1);
    EXPECT_EQ(LoadBufferedReferenceDyn(nullptr, 100, &r), -1);
    Bytes unknown = good;
    unknown[0] ^= 0x55;
    EXPECT_EQ(load(r, unknown), -1);

    // The compressed-length field is not used.
    Bytes anyCompressedLength = good;
    writeLittle32(anyCompressedLength.data() + 8, 0xFFFFFFFFu);
    EXPECT_EQ(load(r, anyCompressedLength), 0);

    struct Case {
        uint32_t originalLength;
        int rc;
    };
    // The record is 21 + 52 + 3 * 12 = 109 bytes. A stated length of 110 inflates but does not
    // match, giving -1, while 108 leaves too little room, giving -15. Deflate expands data at most
    // about 1032 times, so a length above that bound is refused with -1 as well.
    const Case cases[] = {
        {static_cast<uint32_t>(record.size()) + 1, -1},   // size mismatch
        {static_cast<uint32_t>(record.size()) - 1, -15},  // output does not fit
        {0, -1},
        {0xFFFFFFFFu, -1},                                 // negative
        {0x7FFFFFFFu, -1},                                 // beyond what the payload inflates to
        {static_cast<uint32_t>((good.size() - 12) * 1032 + 1), -1},
    };
    for (const Case& c : cases) {
        Bytes changed = good;
        writeLittle32(changed.data() + 4, c.originalLength);
        EXPECT_EQ(load(r, changed), c.rc) << c.originalLength;
    }
    Bytes corrupt = good;
    // Byte 14 is the first one after the 12 header bytes and the two-byte zlib header, so the
    // deflate data is damaged.
    corrupt[14] ^= 0xFF;
    EXPECT_EQ(load(r, corrupt), -15);
}

TEST(Container, ReadsOlderRecordVersions)
{
    // Version 256: no device, sample rate, maximum pressure, serial, time.
    Builder v256;
    v256.u16(11).text("QUORVEL rzk").u32(256).u32(1);
    v256.u32(0x5DC).u32(0x46D).u32(500).u32(2);
    v256.u32(10).u32(20).u32(2000).u32(11).u32(21).u32(30);
    KVDynSigReference r;
    ASSERT_EQ(load(r, plainContainer(0x04111998, v256.bytes)), 0);
    ASSERT_EQ(r.getSignatureCount(), 1);
    const KVDynSigSignature& s = r.getSignature(0);
    EXPECT_EQ(s.getResolution(), 500);
    EXPECT_EQ(s.getDevice(), 1);
    EXPECT_EQ(s.getSampleRate(), 100);
    EXPECT_EQ(s.getMaxPressure(), 1024);
    EXPECT_EQ(s.getTimestamp(), 0);
    int x, y, p, t;
    s.getVector(0, x, y, p, t);
    // The stored pressure of 2000 comes back as 1023, one less than the maximum of 1024.
    EXPECT_EQ(p, 1023);
    EXPECT_EQ(t, -1);

    // Version 257: device, sample rate and maximum pressure, no serial.
    Builder v257;
    v257.u16(11).text("QUORVEL rzk").u32(257).u32(1);
    v257.u32(0x5DC).u32(0x46D).u32(300).u32(4).u32(150).u32(511).u32(1);
    v257.u32(7).u32(8).u32(9);
    ASSERT_EQ(load(r, plainContainer(0x07111998, v257.bytes)), 0);
    EXPECT_EQ(r.getSignature(0).getDevice(), 4);
    EXPECT_EQ(r.getSignature(0).getSampleRate(), 150);
    EXPECT_EQ(r.getSignature(0).getMaxPressure(), 511);
    // Timed vectors under the timed magic only.
    Builder timed;
    timed.u16(11).text("QUORVEL rzk").u32(257).u32(1);
    timed.u32(0x5DC).u32(0x46D).u32(300).u32(4).u32(150).u32(511).u32(1);
    // The fourth word is a time because the magic is 0x17062012; under 0x07111998 a vector ends
    // after three.
    timed.u32(7).u32(8).u32(9).u32(1234);
    ASSERT_EQ(load(r, plainContainer(0x17062012, timed.bytes)), 0);
    r.getSignature(0).getVector(0, x, y, p, t);
    EXPECT_EQ(t, 1234);
}

TEST(Container, DamagedAndPartlyAcceptedRecords)
{
    KVDynSigSignature first = sampleSignature(3, false);
    KVDynSigSignature second = sampleSignature(5, false, 9);
    Bytes record = referenceRecord(0x102, {first, second}, false);
    KVDynSigReference r;
    // Ends inside the third vector of the second signature.
    Bytes cut(record.begin(), record.end() - 12 * 3 + 4);
    // Five vectors of 12 bytes end the record; taking off 36 - 4 = 32 bytes leaves two whole ones
    // and four bytes of the third. The load fails with -15, yet the complete first signature stays
    // in r.
    EXPECT_EQ(load(r, plainContainer(0x07111998, cut)), -15);
    EXPECT_EQ(r.getSignatureCount(), 1);

    KVDynSigSignature otherRate = second;
    otherRate.setSampleRate(100);
    // A signature whose sample rate differs from the first one is left out without failing the
    // load.
    EXPECT_EQ(load(r, plainContainer(0x07111998, referenceRecord(0x102, {first, otherRate}, false))), 0);
    EXPECT_EQ(r.getSignatureCount(), 1);

    EXPECT_EQ(load(r, plainContainer(0x07111998, referenceRecord(0x102, {}, false))), 0);
    EXPECT_EQ(r.getSignatureCount(), 0);

    Bytes badId = record;
    // Bytes 0 and 1 hold the length of the identifier and 2 to 12 its text, so this changes the
    // second letter, and the next case changes the length from 11 to 10.
    badId[3] = 'X';
    EXPECT_EQ(load(r, plainContainer(0x07111998, badId)), -15);
    Bytes badIdLength = record;
    badIdLength[1] = 10;
    EXPECT_EQ(load(r, plainContainer(0x07111998, badIdLength)), -15);
    // The cuts end inside the length (bytes 0 and 1), the text (2 to 12), the version (13 to 16)
    // and the count (17 to 20).
    for (size_t n : {1, 5, 14, 20}) {
        EXPECT_EQ(load(r, plainContainer(0x07111998, Bytes(record.begin(), record.begin() + n))), -15) << n;
    }
}

// Only bytes 100 to 131 of the compressed data are encrypted in these containers; the rest is
// copied around the marker and the eight zeros.
TEST(Container, DesAndTripleDesContainersMadeWithOpensslAreRead)
{
    KVDynSigSignature s = sampleSignature(300, true, 3);
    Bytes record = referenceRecord(0x102, {s}, true);
    Bytes c = zlibCompress(record);
    // Shorter data would give a payload below 216 bytes, which the reader takes as plain.
    ASSERT_GE(c.size(), 200u);
    harvox::testing::TemporaryFolder dir("sigformats");
    std::string middle = writeFileBytes(dir, "middle", Bytes(c.begin() + 100, c.begin() + 132));
    for (bool tripleDes : {false, true}) {
        // IV and key are the plain bytes at payload offsets 16 and 64.
        std::string iv = hex(c.data() + 16, 8);
        std::string key = hex(c.data() + 64, tripleDes ? 24 : 8);
        std::string out = dir / (tripleDes ? "des3" : "des");
        // OpenSSL 3 offers single DES only through its legacy provider. Without padding the output
        // stays at 32 bytes, the input being four whole blocks of 8.
        std::string command = std::string("openssl enc ") + (tripleDes ? "" : "-provider legacy -provider default ")
                              + (tripleDes ? "-des-ede3-cbc" : "-des-cbc") + " -nopad -K " + key + " -iv " + iv
                              + " -in " + middle + " -out " + out;
        ASSERT_EQ(run(command), 0) << command;
        Bytes encrypted = readFileBytes(out);
        ASSERT_EQ(encrypted.size(), 32u);
        Builder container;
        container.le32(0x17062012).le32(static_cast<uint32_t>(record.size())).le32(static_cast<uint32_t>(c.size()));
        container.raw(Bytes(c.begin(), c.begin() + 100)).text(tripleDes ? "00000002" : "00000001");
        container.raw(encrypted).zeros(8).raw(Bytes(c.begin() + 132, c.end()));
        KVDynSigReference r;
        ASSERT_EQ(load(r, container.bytes), 0) << tripleDes;
        ASSERT_EQ(r.getSignatureCount(), 1);
        expectSameSignature(r.getSignature(0), s);
        // A wrong middle part no longer inflates.
        container.bytes[12 + 110] ^= 1;
        EXPECT_EQ(load(r, container.bytes), -15);
    }
}

TEST(Container, KeyComesFromTheSetting)
{
    // The signature has to be large enough for an encrypted payload; otherwise the key would make
    // no difference.
    KVDynSigReference reference = referenceOf({sampleSignature(400, true)});
    Bytes standard = save(reference, 4);
    ASSERT_EQ(setenv("HARVOX_CONTAINER_KEY", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", 1), 0);
    Bytes other = save(reference, 4);
    KVDynSigReference r;
    EXPECT_EQ(load(r, other), 0);
    EXPECT_NE(load(r, standard), 0);
    harvox::testing::TemporaryFolder dir("sigformats");
    std::string script = writeFileBytes(dir, "decode.py", Builder().text(kDecodeScript).bytes);
    std::string file = writeFileBytes(dir, "other", other);
    EXPECT_EQ(run("python3 " + script + " " + file
                  + " 00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff > /dev/null"),
              0);
    // A malformed setting stops both saving and loading with -11, instead of falling back to the
    // built-in key.
    ASSERT_EQ(setenv("HARVOX_CONTAINER_KEY", "not hex", 1), 0);
    int rc = 0;
    EXPECT_TRUE(save(reference, 4, &rc).empty());
    EXPECT_EQ(rc, -11);
    EXPECT_EQ(load(r, standard), -11);
    // The setting lives in the process, so it is removed for later tests, and the first container
    // must load and be written the same again.
    ASSERT_EQ(unsetenv("HARVOX_CONTAINER_KEY"), 0);
    EXPECT_EQ(load(r, standard), 0);
    EXPECT_EQ(save(reference, 4), standard);
}

namespace {
KVDynSigTemplate sampleTemplate(bool times)
{
    KVDynSigTemplate t;
    KVDynSigSignature s = sampleSignature(6, times);
    t.setSignature(s);
    int values[14];
    for (int i = 0; i < 14; ++i) {
        values[i] = i * 1000 - 3;
    }
    t.setTemplateValues(values, 14);
    return t;
}

int saveTemplate(const KVDynSigTemplate& t, const Bytes& options, Bytes& out)
{
    unsigned char* block = nullptr;
    int len = 0;
    int rc = SaveBufferedDynSignature(&t, options.empty() ? nullptr : options.data(),
                                      static_cast<int>(options.size()), &block, &len, 2);
    if (rc == 0) {
        out.assign(block, block + len);
        _FreeMem(&block);
    }
    return rc;
}
}  // namespace

TEST(Container, TemplatesRoundTripWithOptions)
{
    // Each option starts with a two-byte length that counts itself: 2 + 1 + 2 + 1 = 6 for the one
    // with id 9 and value 200, and 2 + 1 + 2 = 5 for the text.
    const Bytes options = Builder().u16(6).u8(0x43).u16(9).u8(200).u16(5).u8(1).text("ok").bytes;
    for (bool times : {false, true}) {
        KVDynSigTemplate t = sampleTemplate(times);
        Bytes container;
        ASSERT_EQ(saveTemplate(t, options, container), 0);
        EXPECT_EQ(readLittle32(container.data()), times ? 0x18062012u : 0x17020500u);
        // Vectors are held in 16-bit values, 8 bytes with a time and 6 without, next to 92 bytes
        // that do not vary here: 11 + 48 + 92 = 151 or 11 + 36 + 92 = 139.
        EXPECT_EQ(readLittle32(container.data() + 4), options.size() + 6 * (times ? 8 : 6) + 92);
        KVDynSigTemplate back;
        ASSERT_EQ(LoadBufferedDynSignature(container.data(), static_cast<int>(container.size()), &back, 2), 0);
        const KVDynSigSignature *a = nullptr, *b = nullptr;
        t.getTemplateSignature(&a);
        back.getTemplateSignature(&b);
        expectSameSignature(*a, *b);
        int v = 0;
        back.getTemplateValue(13, &v);
        EXPECT_EQ(v, 12997);
        ASSERT_EQ(back.getOptions().size(), 2u);
        EXPECT_EQ(back.getOptions()[0].id, 9);
        EXPECT_EQ(back.getOptions()[0].value, 200);
        EXPECT_EQ(back.getOptions()[1].text, "ok");

        // Not a reference.
        KVDynSigReference r;
        EXPECT_EQ(r.loadReference2(container.data(), static_cast<int>(container.size()), 0), -1);
        // Bad options are left out, not refused.
        Bytes bad;
        // Kind 7 is unknown, so the four option bytes are dropped and the length is 11 less than
        // above.
        ASSERT_EQ(saveTemplate(t, Bytes{0, 4, 7, 0}, bad), 0);
        EXPECT_EQ(readLittle32(bad.data() + 4), 6u * (times ? 8 : 6) + 92);
    }
    KVDynSigTemplate noDevice;
    Bytes out;
    EXPECT_EQ(saveTemplate(noDevice, {}, out), -1);
    KVDynSigReference r;
    unsigned char* block = nullptr;
    int len = 0;
    EXPECT_EQ(SaveBufferedDynSignature(&r, nullptr, 0, &block, &len, 3), -1);
}

TEST(Container, OlderTemplateRecordsAndTheirLengths)
{
    // Magic 0x05111998: no serial and timestamp, 16-bit values. Columns
    // 10, 12, 9 are stored as 10, 2, -3.
    Builder b;
    // Five 16-bit words come first, the last of them the vector count; 0xFFFF is read as -1, the
    // maximum pressure checked below.
    b.u16(300).u16(2).u16(100).u16(0xFFFF).u16(3);
    // Each value after the first is a difference: 10, 10 + 2 = 12, 12 - 3 = 9; the pressures
    // become 1, 2, 3.
    b.u16(10).u16(2).u16(0xFFFD);      // x
    b.u16(5).u16(0).u16(0);            // y
    b.u16(1).u16(1).u16(1);            // pressure
    b.u16(15);
    for (int i = 0; i < 15; ++i) {
        b.u16(static_cast<uint32_t>(i - 7));
    }
    KVDynSigTemplate t;
    ASSERT_EQ(LoadBufferedDynSignature2(b.bytes.data(), static_cast<int>(b.bytes.size()), &t, 2, 0x05111998), 0);
    const KVDynSigSignature* s = nullptr;
    t.getTemplateSignature(&s);
    EXPECT_EQ(s->getMaxPressure(), -1);
    ASSERT_EQ(s->getVectorCount(), 3);
    int x, y, p, time;
    s->getVector(2, x, y, p, time);
    EXPECT_EQ(x, 9);
    EXPECT_EQ(p, 3);
    EXPECT_EQ(time, -1);
    int v = 0;
    t.getTemplateValue(0, &v);
    EXPECT_EQ(v, -7);
    t.getTemplateValue(13, &v);
    EXPECT_EQ(v, 6);
    // Every cut of the record is refused without reading past it.
    for (size_t n = 0; n < b.bytes.size() - 30; ++n) {
        Bytes cut(b.bytes.begin(), b.bytes.begin() + n);
        EXPECT_EQ(LoadBufferedDynSignature2(cut.data(), static_cast<int>(n), &t, 2, 0x05111998), -15) << n;
    }
    // A vector count with the top bit set.
    Bytes negative = b.bytes;
    // Byte 8 is the high byte of the vector count, which turns from 3 into 0x8003, negative as a
    // 16-bit number.
    negative[8] = 0x80;
    EXPECT_EQ(LoadBufferedDynSignature2(negative.data(), static_cast<int>(negative.size()), &t, 2, 0x05111998), -1);
    EXPECT_EQ(LoadBufferedDynSignature2(b.bytes.data(), 10, &t, 3, 0x05111998), -1);
    KVDynSigReference r;
    EXPECT_EQ(LoadBufferedDynSignature2(b.bytes.data(), 10, &r, 1, 0x05111998), -1);
}

TEST(Container, CheckOptions)
{
    struct Case {
        Bytes options;
        int rc;
    };
    // The length covers itself, the kind and the data. The 5 and the 9 promise more bytes than
    // follow, and a length of 2 has no room for the kind. A length of 3 is the least and means an
    // empty text. In the trailing-byte case the single zero after the option cannot start another.
    const Case cases[] = {
        {{}, 0},
        {{0, 5}, -1},
        {Builder().u16(5).u8(2).u16(7).bytes, -1},           // INT with 2 bytes
        {Builder().u16(6).u8(0x43).u16(1).u8(9).bytes, 0},   // BYTE with id
        {Builder().u16(4).u8(7).u8(0).bytes, -1},            // unknown kind
        {Builder().u16(2).u8(1).bytes, -1},                  // too small
        {Builder().u16(9).u8(1).bytes, -1},                  // too big
        {Builder().u16(4).u8(1).u8('a').u8(0).bytes, -1},   // trailing byte
        {Builder().u16(3).u8(1).u16(5).u8(4).u16(0xFFFF).bytes, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkOptions(c.options.data(), static_cast<int>(c.options.size()), "test"), c.rc)
            << hex(c.options);
    }
}
