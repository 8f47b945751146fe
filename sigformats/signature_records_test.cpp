/*
 * Checks the signature, reference and template classes through their public methods, in both the
 * plain forms and the forms ending in Rc. Three helpers build signatures and compare serials; the
 * tests share no state, as each constructs its own objects. Beyond plain values they pin down the
 * edges callers depend on: the return codes -1 and -14, thrown exceptions, what a refused call
 * leaves behind, and when times count as present. The reference and signature tests also save to a
 * byte vector and load it back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "sigformats/kv_dynsig_reference.h"
#include "sigformats/kv_dynsig_signature.h"
#include "sigformats/kv_dynsig_template.h"

namespace {

std::vector<unsigned char> serialOf(const KVDynSigSignature& s)
{
    // The buffer is larger than a serial and filled with 0xEE, so a length of 20 must come from
    // getSerial, and a byte it failed to write would not pass for zero padding.
    std::vector<unsigned char> serial(64, 0xEE);
    int len = static_cast<int>(serial.size());
    EXPECT_EQ(s.getSerial(serial.data(), &len), 0);
    EXPECT_EQ(len, 20);
    serial.resize(20);
    return serial;
}

// Gives the text as a zero-padded 20-byte serial. The text may have at most 20 characters, since
// the copy is not bounded.
std::vector<unsigned char> padded(const char* text)
{
    std::vector<unsigned char> serial(20, 0);
    std::memcpy(serial.data(), text, std::strlen(text));
    return serial;
}

// Vector i is (i, 2i, 100, 5i), so the result has times as soon as it has a vector. A count of 0
// gives an empty signature that still has its rate and device.
KVDynSigSignature signatureWith(int sampleRate, int device, int vectors)
{
    KVDynSigSignature s;
    s.setSampleRate(sampleRate);
    s.setDevice(device);
    for (int i = 0; i < vectors; ++i) {
        s.addVector(i, i * 2, 100, i * 5);
    }
    return s;
}

}  // namespace

TEST(KVDynSigSignature, StartsWithTheDocumentedValues)
{
    KVDynSigSignature s;
    // Resolution is the one setting here that does not start at 0.
    EXPECT_EQ(s.getResolution(), 300);
    EXPECT_EQ(s.getDevice(), 0);
    EXPECT_EQ(s.getSampleRate(), 0);
    EXPECT_EQ(s.getMaxPressure(), 0);
    EXPECT_EQ(s.getTimestamp(), 0);
    EXPECT_EQ(s.getVectorCount(), 0);
    EXPECT_EQ(serialOf(s), std::vector<unsigned char>(20, 0));
    // A signature without vectors does not count as timed.
    EXPECT_FALSE(s.hasTimes());
}

TEST(KVDynSigSignature, CapsPressureAndReportsTimes)
{
    KVDynSigSignature s;
    // The cap works upwards only: 5000 becomes 1023, 1023 stays, and the negative -3 is kept as it
    // is.
    s.addVector(1, 2, 5000, 10);
    s.addVector(3, 4, 1023, 20);
    s.addVector(5, 6, -3, 30);
    int x, y, p, t;
    s.getVector(0, x, y, p, t);
    EXPECT_EQ(p, 1023);
    s.getVector(1, x, y, p, t);
    EXPECT_EQ(p, 1023);
    s.getVector(2, x, y, p, t);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    EXPECT_EQ(p, -3);
    EXPECT_EQ(t, 30);
    EXPECT_TRUE(s.hasTimes());
    // One vector with time -1 is enough to make the whole signature untimed.
    s.addVector(7, 8, 9, -1);
    EXPECT_FALSE(s.hasTimes());
}

TEST(KVDynSigSignature, BadVectorIndexThrowsOrReturnsMinusOne)
{
    KVDynSigSignature s = signatureWith(0, 0, 3);
    int x, y, p, t;
    // With 3 vectors the valid indexes are 0 to 2, so -1 and 3 are the nearest ones outside. The
    // plain form throws an exception carrying the index, the Rc form returns -1.
    for (int index : {-1, 3}) {
        try {
            s.getVector(index, x, y, p, t);
            ADD_FAILURE();
        } catch (const SignatureOutOfRange& e) {
            EXPECT_EQ(e.index, index);
        }
        EXPECT_EQ(s.getVectorRc(index, &x, &y, &p, &t), -1);
    }
    EXPECT_EQ(s.getVectorRc(2, &x, &y, &p, &t), 0);
    EXPECT_EQ(y, 4);
}

TEST(KVDynSigSignature, SerialStoresAtMostTwentyBytesAndReplacesTheWholeOldOne)
{
    KVDynSigSignature s;
    unsigned char big[21];
    std::memset(big, 'A', sizeof big);
    // A serial that is one byte too long is refused whole rather than cut, and the stored one
    // stays all zero.
    EXPECT_EQ(s.setSerial(big, 21), -14);
    EXPECT_EQ(serialOf(s), std::vector<unsigned char>(20, 0));
    EXPECT_EQ(s.setSerial(big, 20), 0);
    EXPECT_EQ(serialOf(s), std::vector<unsigned char>(20, 'A'));

    // A shorter serial must not keep the tail of the longer one before it.
    EXPECT_EQ(s.setSerial(reinterpret_cast<const unsigned char*>("ABCDEF"), 6), 0);
    EXPECT_EQ(s.setSerial(reinterpret_cast<const unsigned char*>("ABC"), 3), 0);
    EXPECT_EQ(serialOf(s), padded("ABC"));
    // A null pointer is accepted together with length 0 and clears the serial.
    EXPECT_EQ(s.setSerial(nullptr, 0), 0);
    EXPECT_EQ(serialOf(s), padded(""));
    EXPECT_EQ(s.setSerialRc(reinterpret_cast<const unsigned char*>("XY"), 2), 0);
    EXPECT_EQ(serialOf(s), padded("XY"));
    EXPECT_EQ(s.setSerial(reinterpret_cast<const unsigned char*>("XY"), -1), -1);

    // A buffer one byte short gives -14 and leaves the length as passed in, so the caller is not
    // told a smaller size was filled.
    unsigned char small[19];
    int len = 19;
    EXPECT_EQ(s.getSerial(small, &len), -14);
    EXPECT_EQ(len, 19);
    EXPECT_EQ(s.getSerialRc(small, &len), -14);
}

TEST(KVDynSigSignature, CopiesAndResultCodeForms)
{
    KVDynSigSignature* s = nullptr;
    ASSERT_EQ(KVDynSigSignature::create(&s), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->setDeviceRc(7), 0);
    EXPECT_EQ(s->setResolutionRc(500), 0);
    EXPECT_EQ(s->setSampleRateRc(200), 0);
    EXPECT_EQ(s->setMaxPressureRc(255), 0);
    EXPECT_EQ(s->setTimestampRc(1234567), 0);
    // The pressure of 3000 is read back below as 1023 although the maximum pressure was set to
    // 255, so the cap does not follow that setting.
    EXPECT_EQ(s->addVectorRc(1, 2, 3000, 4), 0);
    int v = 0;
    s->getDeviceRc(&v);
    EXPECT_EQ(v, 7);
    s->getResolutionRc(&v);
    EXPECT_EQ(v, 500);
    s->getSampleRateRc(&v);
    EXPECT_EQ(v, 200);
    s->getMaxPressureRc(&v);
    EXPECT_EQ(v, 255);
    s->getTimestampRc(&v);
    EXPECT_EQ(v, 1234567);
    s->getVectorCountRc(&v);
    EXPECT_EQ(v, 1);

    KVDynSigSignature copy(*s);
    KVDynSigSignature assigned;
    // The target starts with a vector of its own, so the count of 1 checked below shows that
    // assignment replaces the vectors instead of appending.
    assigned.addVector(9, 9, 9, 9);
    assigned = *s;
    for (const KVDynSigSignature* c : {&copy, &assigned}) {
        EXPECT_EQ(c->getDevice(), 7);
        EXPECT_EQ(c->getVectorCount(), 1);
        int x, y, p, t;
        c->getVector(0, x, y, p, t);
        EXPECT_EQ(p, 1023);
    }
    EXPECT_EQ(KVDynSigSignature::destroy(&s), 0);
    EXPECT_EQ(s, nullptr);
    // The first destroy set the pointer to null; a second call on it has to succeed without doing
    // harm.
    EXPECT_EQ(KVDynSigSignature::destroy(&s), 0);
}

TEST(KVDynSigReference, AddSignatureChecksRateDeviceAndEmptiness)
{
    KVDynSigReference r;
    // This first signature fixes rate 100 and device 1, against which the later ones are checked.
    r.addSignature(signatureWith(100, 1, 3), 0);
    KVDynSigSignature otherRate = signatureWith(200, 1, 3);
    EXPECT_THROW(r.addSignature(otherRate, 0), std::invalid_argument);
    EXPECT_EQ(r.addSignatureRc(&otherRate), -1);
    KVDynSigSignature otherDevice = signatureWith(100, 2, 3);
    EXPECT_THROW(r.addSignature(otherDevice, 0), std::invalid_argument);
    EXPECT_EQ(r.getSignatureCount(), 1);

    KVDynSigSignature empty = signatureWith(100, 1, 0);
    // With 1 as the second argument an empty signature is refused, with 0 it is accepted. The Rc
    // form takes no such argument and refuses it.
    EXPECT_THROW(r.addSignature(empty, 1), std::invalid_argument);
    EXPECT_EQ(r.addSignatureRc(&empty), -1);
    r.addSignature(empty, 0);
    EXPECT_EQ(r.getSignatureCount(), 2);
    KVDynSigSignature good = signatureWith(100, 1, 2);
    EXPECT_EQ(r.addSignatureRc(&good), 0);
    EXPECT_EQ(r.getSignatureCount(), 3);

    try {
        r.addSignature(signatureWith(50, 9, 1), 0);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "KVDynSigReference::addSignature");
    }
}

TEST(KVDynSigReference, IndexesCountsAndTimes)
{
    KVDynSigReference r;
    // The start value is neither 0 nor 1, so the 0 seen below must have been written by the call.
    int out = -5;
    EXPECT_EQ(KVDynSigReference::hasTimesRc(nullptr, &out), -1);
    EXPECT_EQ(KVDynSigReference::hasTimesRc(&r, &out), 0);
    EXPECT_EQ(out, 0);
    r.addSignature(signatureWith(0, 0, 2), 0);
    EXPECT_EQ(KVDynSigReference::hasTimesRc(&r, &out), 0);
    EXPECT_EQ(out, 1);
    // Its default rate and device of 0 match the first signature, so it is accepted, and its time
    // of -1 makes the whole reference untimed.
    KVDynSigSignature untimed;
    untimed.addVector(1, 1, 1, -1);
    r.addSignature(untimed, 0);
    KVDynSigReference::hasTimesRc(&r, &out);
    EXPECT_EQ(out, 0);

    const KVDynSigSignature* p = nullptr;
    EXPECT_EQ(r.getSignatureRc(1, &p), 0);
    EXPECT_EQ(p->getVectorCount(), 1);
    // An index past the end also sets the pointer to null, so the one from the call before is not
    // left in place.
    EXPECT_EQ(r.getSignatureRc(2, &p), -1);
    EXPECT_EQ(p, nullptr);
    EXPECT_THROW(r.getSignature(-1), std::invalid_argument);
    const KVDynSigReference& constant = r;
    EXPECT_THROW(constant.getSignature(2), std::invalid_argument);
    r.getSignatureCountRc(&out);
    EXPECT_EQ(out, 2);
    EXPECT_EQ(r.clearRc(), 0);
    EXPECT_EQ(r.getSignatureCount(), 0);
}

TEST(KVDynSigReference, RefusesBadFlagsAndFormats)
{
    KVDynSigReference r;
    r.addSignature(signatureWith(0, 0, 2), 0);
    std::vector<unsigned char> out = {1, 2, 3};
    // A refused save must leave the output vector as it was, which is why it starts with three
    // known bytes.
    EXPECT_EQ(r.saveReference2(5, out), -1);
    EXPECT_EQ(r.saveReference2(0x200000, out), -1);
    EXPECT_EQ(r.saveReference2(static_cast<int>(0x80000004u), out), -1);
    EXPECT_EQ(out, (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(r.saveReference2(4 | 0x100000, out), 0);
    EXPECT_GT(out.size(), 12u);
    // The refused load empties r. The count of 1 after the next load therefore has to come from
    // the saved bytes and not from the signature added at the start.
    EXPECT_EQ(r.loadReference2(out.data(), static_cast<int>(out.size()), 0x400000), -1);
    EXPECT_EQ(r.getSignatureCount(), 0);
    EXPECT_EQ(r.loadReference2(out.data(), static_cast<int>(out.size()), 0x100000), 0);
    EXPECT_EQ(r.getSignatureCount(), 1);
}

TEST(KVDynSigSignature, LoadsExactlyOneSignature)
{
    KVDynSigReference two;
    two.addSignature(signatureWith(100, 1, 3), 0);
    two.addSignature(signatureWith(100, 1, 4), 0);
    std::vector<unsigned char> data;
    ASSERT_EQ(two.saveReference2(4, data), 0);
    KVDynSigSignature s = signatureWith(100, 1, 2);
    // Data with two signatures is refused, and the 2 vectors that s held before are gone
    // afterwards.
    EXPECT_EQ(s.loadSignature2(data.data(), static_cast<int>(data.size()), 0), -1);
    EXPECT_EQ(s.getVectorCount(), 0);

    KVDynSigSignature one = signatureWith(100, 1, 5);
    one.setSerial(reinterpret_cast<const unsigned char*>("SN1"), 3);
    ASSERT_EQ(one.saveSignature2(4, data), 0);
    EXPECT_EQ(s.loadSignature2(data.data(), static_cast<int>(data.size()), 0), 0);
    EXPECT_EQ(s.getVectorCount(), 5);
    EXPECT_EQ(serialOf(s), padded("SN1"));
    EXPECT_EQ(s.loadSignature2(data.data(), 5, 0), -1);

    // An empty signature is saved (flags 0) as the container refuses nothing
    // but a reference without signatures.
    KVDynSigSignature empty;
    EXPECT_EQ(empty.saveSignature2(4, data), 0);
}

TEST(KVDynSigTemplate, ValuesAndOptions)
{
    KVDynSigTemplate t;
    // One element more than a template takes, so that the call with 15 stays inside the array.
    int values[15];
    for (int i = 0; i < 15; ++i) {
        values[i] = i * 10;
    }
    // The count must be exactly 14; both neighbours are refused.
    EXPECT_EQ(t.setTemplateValues(values, 13), -1);
    EXPECT_EQ(t.setTemplateValues(values, 15), -1);
    EXPECT_EQ(t.setTemplateValues(values, 14), 0);
    int v = 0;
    EXPECT_EQ(t.getTemplateValue(14, &v), -1);
    EXPECT_EQ(t.getTemplateValue(-1, &v), -1);
    EXPECT_EQ(t.getTemplateValue(13, &v), 0);
    EXPECT_EQ(v, 130);
    int has = 1;
    t.hasTemplate(&has);
    // Setting values does not make a template: hasTemplate turns to 1 once a signature is set.
    EXPECT_EQ(has, 0);
    KVDynSigSignature s = signatureWith(0, 3, 5);
    t.setSignature(s);
    t.hasTemplate(&has);
    EXPECT_EQ(has, 1);
    EXPECT_EQ(KVDynSigTemplate::hasTimesRc(nullptr, &has), -1);

    // Text with id, INT, BYTE, SHORT (negative).
    const unsigned char options[] = {0x00, 0x08, 0x41, 0x00, 0x07, 'a', 'b', 'c',  //
                                     0x00, 0x07, 0x02, 0x12, 0x34, 0x56, 0x78,     //
                                     0x00, 0x04, 0x03, 0xFF,                       //
                                     0x00, 0x05, 0x04, 0xFF, 0xFE};
    // Lengths include the option header: the text has 5 + 3 = 8 bytes, as bit 0x40 in its kind
    // byte 0x41 adds a 2-byte id. The others have a 3-byte header and report id -1. A byte is read
    // unsigned, 0xFF as 255, and a short signed, 0xFFFE as -2.
    ASSERT_EQ(t.loadOptions(options, sizeof options), 0);
    ASSERT_EQ(t.getOptions().size(), 4u);
    EXPECT_EQ(t.getOptions()[0].kind, 1);
    EXPECT_EQ(t.getOptions()[0].id, 7);
    EXPECT_EQ(t.getOptions()[0].text, "abc");
    EXPECT_EQ(t.getOptions()[1].value, 0x12345678);
    EXPECT_EQ(t.getOptions()[1].id, -1);
    EXPECT_EQ(t.getOptions()[2].value, 255);
    EXPECT_EQ(t.getOptions()[3].value, -2);
    EXPECT_TRUE(t.optionsLoaded());
    EXPECT_EQ(t.getOptionBytes().size(), sizeof options);

    const unsigned char kind5[] = {0x00, 0x04, 0x05, 0x00};
    // Kind 5 is unknown. The failed load also discards the four options loaded before it.
    EXPECT_EQ(t.loadOptions(kind5, sizeof kind5), -1);
    EXPECT_TRUE(t.getOptions().empty());
    EXPECT_FALSE(t.optionsLoaded());
    // Options cut short are refused without reading past them.
    EXPECT_EQ(t.loadOptions(options + 8, 5), -1);
    // No bytes at all count as a valid, empty set of options.
    EXPECT_EQ(t.loadOptions(options, 0), 0);
    EXPECT_TRUE(t.optionsLoaded());

    EXPECT_EQ(t.clear(), 0);
    EXPECT_EQ(t.getTemplateValue(13, &v), 0);
    EXPECT_EQ(v, 0);
    const KVDynSigSignature* part = nullptr;
    t.getTemplateSignature(&part);
    EXPECT_EQ(part->getVectorCount(), 0);
}
