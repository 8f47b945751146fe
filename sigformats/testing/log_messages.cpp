// Log messages of the signature formats, in a test program of its own: the
// process logs at level 5 into a temporary file (utility's LogCapture).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sigformats/kv_dynsig_reference.h"
#include "sigformats/kvff_iso.h"
#include "sigformats/sig_container.h"
#include "sigformats/testing/fixtures.h"
#include "utility/testing/log_capture.h"

using namespace fixtures;

namespace {
// The messages logged since the capture began, each as level digit, blank,
// message.
std::string messagesOf(const utility_test::LogCapture& capture)
{
    // The messages are joined without a separator, since the expected texts end in the newline
    // that each message brings along.
    std::string text;
    for (const std::string& line : capture.messages()) {
        text += line;
    }
    return text;
}

// Builds one signature of 200 vectors whose coordinates wrap at different lengths: vector 50 gets
// 50 * 7 % 300 = 50 and 50 * 11 % 200 = 150. The container test relies on saving this reference
// getting as far as reading the key.
KVDynSigReference bigReference()
{
    KVDynSigSignature s;
    s.setDevice(1);
    for (int i = 0; i < 200; ++i) {
        s.addVector(i * 7 % 300, i * 11 % 200, i % 1024, i);
    }
    KVDynSigReference r;
    r.addSignature(s, 0);
    return r;
}
}  // namespace

TEST(SigformatsLog, SignatureMessages)
{
    utility_test::LogCapture capture;
    KVDynSigSignature s;
    // One byte more than the 20 that setSerial accepts; the same array then serves as the buffer
    // of getSerial, which is told 19, one too few.
    unsigned char serial[21] = {};
    s.setSerial(serial, 21);
    int len = 19;
    s.getSerial(serial, &len);
    int x, y, p, t;
    // No vector was added, so index 3 is refused and the message gives 0 as the bound.
    s.getVectorRc(3, &x, &y, &p, &t);
    const std::string text = messagesOf(capture);
    EXPECT_NE(text.find("2 KVDynSigSignature::setSerial("), std::string::npos) << text;
    // The check starts after the first argument, so whatever is printed for the pointer does not
    // matter.
    EXPECT_NE(text.find(", 21), Serial too big, 21 > 20\n"), std::string::npos) << text;
    EXPECT_NE(text.find(", 19), Buffer too small big, 19 < 20\n"), std::string::npos) << text;
    EXPECT_NE(text.find("2 KVDynSigSignature::getVector(3), index out of bounds max (0)\n"), std::string::npos)
        << text;
}

TEST(SigformatsLog, ContainerMessagesNeverShowTheKey)
{
    // One digit short of the required 64, so the key is refused and the save ends with -11.
    const std::string secret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeef";  // 63 digits
    ASSERT_EQ(setenv("HARVOX_CONTAINER_KEY", secret.c_str(), 1), 0);
    utility_test::LogCapture capture;
    Bytes out;
    EXPECT_EQ(bigReference().saveReference2(4, out), -11);
    // The container header built in the fixtures is three 4-byte numbers, 12 bytes; this buffer is
    // one byte short of it.
    const unsigned char eleven[11] = {};
    KVDynSigReference r;
    LoadBufferedReferenceDyn(eleven, 11, &r);
    // The environment belongs to the whole process, so the variable is removed before the checks,
    // ahead of any test that runs later.
    ASSERT_EQ(unsetenv("HARVOX_CONTAINER_KEY"), 0);
    const std::string text = messagesOf(capture);
    EXPECT_NE(text.find("1 KV_Dynamic.containerKey(): HARVOX_CONTAINER_KEY must hold 64 hexadecimal digits\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("2 KV_Dynamic.LoadBufferedDynSignature(): empty Reference (pRefData = "), std::string::npos)
        << text;
    // Looking for the first ten digits only also catches a message that prints just the beginning
    // of the key.
    EXPECT_EQ(text.find("0011223344"), std::string::npos) << text;
}

TEST(SigformatsLog, IsoMessages)
{
    utility_test::LogCapture capture;
    KVDynSigReference r = bigReference();
    Bytes out;
    // One refused format leaves two messages, a level 3 one from the ISO writer and a level 2 one
    // from its caller, and both are checked below.
    EXPECT_EQ(r.saveReference2(0x2400, out), -1);
    // The literal is split because "\002" would be read as a single octal escape. The explicit
    // length 6 keeps the zero byte and the two characters after it.
    const Bytes cut = Builder().text(std::string("SDI\0" "02", 6)).bytes;
    KVFFIsoLoadReference2(cut.data(), static_cast<int>(cut.size()), &r, 0);
    const std::string text = messagesOf(capture);
    EXPECT_NE(text.find("3 KVFFIsoSaveReference2(): invalid argument iFormat (0x2400)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("2 KVDynSigReference::saveReference2(): KVFFIsoSaveReference2() returns -1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("2 KVFFIsoLoadReference2(): bad data, SBH format not identified\n"), std::string::npos)
        << text;
}
