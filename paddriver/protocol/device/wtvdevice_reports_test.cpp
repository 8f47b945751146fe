/*
 * Feeds hand-made reports to a device on a fake pad and checks the fields, packets, status updates
 * and log lines that come out. The dispatch tests cover lengths, decoding and capability forms;
 * the pen tests follow samples through sequence numbers, session check and decryption to a
 * recording listener. Most use a device without a connected pad and set its state directly, while
 * those that start a real capture need the one whose pad answers. Encrypted reports are built with
 * an XOR algorithm, so their plain content is known.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "paddriver/protocol/device/pad_colour.h"
#include "paddriver/protocol/device/pad_model.h"
#include "paddriver/protocol/testing/probe_device.h"
#include "paddriver/protocol/crypto/wcrypt_algo.h"
#include "utility/testing/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fills up with zeros to the given length; a head longer than that would be cut.
Bytes withTail(Bytes head, size_t length)
{
    head.resize(length, 0);
    return head;
}

// A device on a pad that answers every identification request at once and
// is always ready.
struct Ready {
    explicit Ready(const char* model = "STU-430")
    {
        // The answers and the ready status are set before the device is built, because its
        // identification requests go out during construction.
        FakePad::identify(*pad, model);
        pad->status = [] { return 0; };
        device = std::make_unique<ProbeDevice>(pad, PadConfiguration(), 0, &listener);
    }
    int feed(const Bytes& report)
    {
        return device->processMessage(report.data(), static_cast<unsigned>(report.size()));
    }
    // Declared before the device, as is the listener, so both are destroyed after it. The device
    // is given a plain pointer to the listener and must not outlive it.
    std::shared_ptr<FakePad::Shared> pad = std::make_shared<FakePad::Shared>();
    RecordingPadListener listener;
    std::unique_ptr<ProbeDevice> device;
};

// A device without a connected pad: nothing is sent at construction, the
// tests feed reports by hand.
struct Unconnected {
    Unconnected()
    {
        // Has to come before the construction below; on a connected pad the device would start
        // sending requests there.
        pad->connected = false;
        device = std::make_unique<ProbeDevice>(pad, PadConfiguration(), 0, &listener);
    }
    int feed(const Bytes& report)
    {
        // An exact-size heap copy: a read beyond its end is reported.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[report.size()]);
        std::memcpy(copy.get(), report.data(), report.size());
        return device->processMessage(copy.get(), static_cast<unsigned>(report.size()));
    }
    std::shared_ptr<FakePad::Shared> pad = std::make_shared<FakePad::Shared>();
    RecordingPadListener listener;
    std::unique_ptr<ProbeDevice> device;
};

// Runs each row twice: with its last byte removed, which must return 0 and log the limit, and
// whole, which must return the full length and set the fields. A new report type needs just a new
// row.
TEST(ReportDispatch, EachReportIsTakenWhenWholeAndDroppedWhenAByteShort)
{
    struct Case {
        const char* name;
        Bytes report;
        int consumed;
        // Tells from the device's state whether the report was taken. Rows whose report leaves
        // nothing to look at return true, and for them the consumed length and the log line are
        // what counts.
        std::function<bool(ProbeDevice&)> taken;
        const char* tooShort;  // a piece of the log line of the short form
    };
    // The expected values follow from the byte order: clip 40 01 is 320 and C8 00 is 200,
    // background 1F 00 is pure blue 31, widened to 0xF8, and firmware 2, 7 is 0x207. The ink mode
    // row sends 5 to show that it is stored as 1.
    const Case cases[] = {
        {"status", {0x03, 0x02, 0x10, 0x00}, 4, [](ProbeDevice& d) { return d.mStatus == 2 && d.mLastResult == 0x10; },
         "Status: package too short (3 < 4)"},
        {"info", FakePad::info("STU-530", 2, 7), 12,
         [](ProbeDevice& d) { return d.getName() == "STU-530" && d.getFirmware() == 0x207 && d.mModel == 5; },
         "TabletName: package too short (11 < 12)"},
        {"caps", FakePad::caps(9000, 7000, 1023, 640, 480), 11,
         [](ProbeDevice& d) {
             int w = 0, h = 0;
             d.getLcdSize(w, h);
             return d.mMaxX == 9000 && d.getMaxPressure() == 1023 && w == 640 && h == 480;
         },
         "Capabilities: package too short (10 < 11)"},
        {"uid", {0x0A, 0x78, 0x56, 0x34, 0x12}, 5, [](ProbeDevice& d) { return d.mUid == 0x12345678u; },
         "UID: package too short (4 < 5)"},
        {"uid2", {0x0B, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, 11,
         [](ProbeDevice& d) { return std::string(d.mUid2) == "0123456789"; }, "UID2: package too short (10 < 11)"},
        {"public key", withTail({0x14, 0xAB}, 17), 17, [](ProbeDevice& d) { return d.mPadPublicKey[0] == 0xAB; },
         "Query pad public key: package too short (16 < 17)"},
        {"prime", withTail({0x1A, 0x5B}, 17), 17, [](ProbeDevice& d) { return d.mDhPrime[0] == 0x5B; },
         "Query DH prime: package too short (16 < 17)"},
        {"base", {0x1B, 0x07, 0x01}, 3, [](ProbeDevice& d) { return d.mDhBase[0] == 0x07 && d.mDhBase[1] == 0x01; },
         "Query DH base: package too short or too long (2 < 3)"},
        {"ink mode", {0x21, 0x05}, 2, [](ProbeDevice& d) { return d.getInkMode() == 1; },
         "INK_MODE_CMD, 1): package too short (1 < 2)"},
        {"ink threshold", {0x22, 0x10, 0x00, 0x08, 0x00}, 5, [](ProbeDevice&) { return true; },
         "INK_THRESHOLD_CMD, 4): package too short (4 < 5)"},
        {"pen colour", {0x28, 0xAA, 0x11, 0x02}, 4,
         [](ProbeDevice& d) { return d.mPenColor == 0x103450 && d.mPenWidth == 2; },
         "GET_PENCOLOR_CMD, 3): package too short (3 < 4)"},
        {"background", {0x29, 0x1F, 0x00}, 3, [](ProbeDevice& d) { return d.mBackgroundColor == 0x0000F8; },
         "GET_BACKGROUND_CMD, 2): package too short (2 < 3)"},
        {"clip", {0x2A, 1, 0, 2, 0, 0x40, 1, 0xC8, 0}, 9,
         [](ProbeDevice& d) { return d.mClip[0] == 1 && d.mClip[1] == 2 && d.mClip[2] == 320 && d.mClip[3] == 200; },
         "GET_CLIPRECT_CMD, 8): package too short (8 < 9)"},
        {"brightness", {0x2B, 0x01, 0x00}, 3, [](ProbeDevice& d) { return d.mBrightness == 1; },
         "GET_BRIGHTNESS_CMD, 2): package too short (2 < 3)"},
        {"pen data format", {0x32, 0x03}, 2, [](ProbeDevice& d) { return d.getPenDataFormat() == 3; },
         "GET_TIMEVECTORS_CMD, 1): package too short (1 < 2)"},
        {"key chunk", {0x40, 0x04, 0x02, 0x00}, 4, [](ProbeDevice&) { return true; },
         "SET_CRYPTO_CMD, 3): package too short (3 < 4)"},
        {"encryption status", {0x50, 1, 2, 0, 0xFA, 0, 1, 0}, 8,
         [](ProbeDevice& d) { return d.mRsaStates[0] == 0xFA && d.mRsaStates[2] == 1; },
         "GET_ENCR_STATUS_CMD, 7): package too short (7 < 8)"},
        {"plain pen 6", {0x01, 0x80, 0, 0, 1, 0, 2}, 7, [](ProbeDevice&) { return true; },
         "VectorData: package too short (6 < 7)"},
        {"plain pen 8", {0x30, 0x80, 0, 0, 1, 0, 2, 0, 0}, 9, [](ProbeDevice&) { return true; },
         "PENDATA_RAW2_CMD, 8): VectorData: package too short (8 < 9)"},
        {"plain pen 10", {0x34, 0x80, 0, 0, 1, 0, 2, 0, 0, 0, 1}, 11, [](ProbeDevice&) { return true; },
         "VectorData2: package too short (10 < 11)"},
        {"encrypted pen", withTail({0x10}, 17), 17, [](ProbeDevice&) { return true; },
         "PENDATA_ENCRYPTED_CMD, 16): VectorData: package too short (16 < 17)"},
        {"encrypted pen 2", withTail({0x31}, 21), 21, [](ProbeDevice&) { return true; },
         "PENDATA_ENCRYPTED2_CMD, 20): VectorData: package too short (20 < 21)"},
        {"encrypted sample", withTail({0x33}, 17), 17, [](ProbeDevice&) { return true; },
         "PENDATA_ENCRYPTED3_CMD, 16): VectorData: package too short (16 < 17)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Unconnected short_;
            const utility_test::LogCapture log;
            // Dropping the last byte leaves the report exactly one below its limit, so a limit
            // that is off by one shows up here.
            EXPECT_EQ(0, short_.feed(Bytes(c.report.begin(), c.report.end() - 1)));
            EXPECT_NE(std::string::npos, log.text().find(c.tooShort)) << log.text();
            // What the whole report sets is not set by its short form (the
            // cases whose check holds for a fresh device are not looked at).
            Unconnected fresh;
            if (!c.taken(*fresh.device)) {
                EXPECT_FALSE(c.taken(*short_.device));
            }
        }
        // A separate device, so nothing left from the short form can make the check pass.
        Unconnected whole;
        EXPECT_EQ(c.consumed, whole.feed(c.report));
        EXPECT_TRUE(c.taken(*whole.device));
    }
}

TEST(ReportDispatch, UnknownReportIsConsumedWhole)
{
    Unconnected d;
    const utility_test::LogCapture log;
    // The return value is the full length, 5, even though the id has no handler.
    EXPECT_EQ(5, d.feed({0x77, 1, 2, 3, 4}));
    EXPECT_NE(std::string::npos, log.text().find("unknown message type"));
    // A report of the id alone is whole too: the shortest length of an unknown id must not be
    // above 1.
    EXPECT_EQ(1, d.feed({0x81}));
}

TEST(ReportDispatch, KeyChunkLengthIsBoundedByTheReportAndBy64)
{
    Unconnected d;
    // Four bytes of head and 64 zeros make 68, and the zeros count as key bytes. Both the cap and
    // the bytes present stop the announced 200 at 64.
    d.feed(withTail({0x40, 0x04, 0x02, 200}, 68));  // 200 announced, 64 taken
    EXPECT_EQ(64u, d.device->mKeyBuffer.size());
    // The second chunk is appended to the first, so 64 + 2 gives 66.
    d.feed({0x40, 0x04, 0x02, 60, 1, 2});  // 60 announced, 2 present
    EXPECT_EQ(66u, d.device->mKeyBuffer.size());
}

// A longer name still matches by its start, so STU-5300 decodes as 5, the value of STU-530.
// Shorter names and lower case give 0.
TEST(ReportDispatch, ModelIsDecodedFromTheFirstSevenCharacters)
{
    const struct {
        const char* name;
        int model;
    } cases[] = {{"STU-300", 1}, {"STU-430", 2}, {"STU-500", 3}, {"STU-520", 4}, {"STU-530", 5},
                 {"STU-540", 6}, {"STU-5300", 5}, {"STU-5", 0},  {"stu-540", 0}, {"", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.model, decodeModelName(c.name)) << c.name;
    }
    Unconnected d;
    // The order matters: a known name first, then an unknown one, which must leave the first model
    // standing.
    d.feed(FakePad::info("STU-540"));
    d.feed(FakePad::info("STU-5"));
    EXPECT_EQ(WTVDevice::Stu540, d.device->mModel) << "an unknown name keeps the model";
}

// Each row sends an info report, then a capabilities report with the row's tail, and compares five
// settings. An empty tail makes the 11-byte form, a tail of six bytes the 17-byte one.
TEST(ReportDispatch, CapabilityFormsSetWhatTheyCarry)
{
    struct Case {
        const char* name;
        const char* model;
        Bytes tail;  // bytes 11..16
        int transport;
        int rate;
        int dpi;
        bool colour;
        bool compressed;
        int chunk;
    };
    // A tail holds rate, resolution high byte first, colour flag, chunk flag and transfer byte. 07
    // D0 is 2000 and 09 EC is 2540, which equals the default. In the STU-500 row the 150 and 2000
    // must be ignored, while the chunk flag still raises 256 to 7087.
    const Case cases[] = {
        {"11 bytes keep the defaults", "STU-540", {}, WProtocol::TransportSerial, 200, 2540, false, false, 256},
        {"pad values", "STU-430", {150, 0x07, 0xD0, 0, 0, 0}, WProtocol::TransportSerial, 150, 2000, false, false, 256},
        {"STU-500 keeps its defaults but takes big chunks", "STU-500", {150, 0x07, 0xD0, 1, 1, 0x40},
         WProtocol::TransportSerial, 200, 2540, false, false, 7087},
        {"big chunks only off USB", "STU-540", {200, 0x09, 0xEC, 0, 1, 0}, WProtocol::TransportUsb, 200, 2540, false,
         false, 256},
        {"compressed transfers need exactly 0x40", "STU-520", {200, 0x09, 0xEC, 0, 0, 0x40}, WProtocol::TransportSerial,
         200, 2540, false, true, 256},
        {"0x41 leaves them off", "STU-520", {200, 0x09, 0xEC, 0, 0, 0x41}, WProtocol::TransportSerial, 200, 2540, false,
         false, 256},
        {"0xC0 leaves them off", "STU-520", {200, 0x09, 0xEC, 0, 0, 0xC0}, WProtocol::TransportSerial, 200, 2540, false,
         false, 256},
        {"a colour display takes no compressed transfers", "STU-540", {200, 0x09, 0xEC, 1, 0, 0x40},
         WProtocol::TransportSerial, 200, 2540, true, false, 256},
        {"resolution 0 is not taken", "STU-430", {100, 0, 0, 0, 0, 0}, WProtocol::TransportSerial, 100, 2540, false,
         false, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unconnected d;
        // Set before the reports are fed, since the capabilities handler asks for the transport
        // when it decides on big chunks.
        d.pad->transportType = c.transport;
        // The name has to be known first: the capabilities handler looks in it for STU-500, and
        // the model depends on it.
        d.feed(FakePad::info(c.model));
        Bytes caps = FakePad::caps(10000, 6000, 1023, 320, 200);
        caps.insert(caps.end(), c.tail.begin(), c.tail.end());
        d.feed(caps);
        EXPECT_EQ(c.rate, d.device->getSampleRate());
        EXPECT_EQ(c.dpi, d.device->getResolution());
        EXPECT_EQ(c.colour, d.device->mColorLcd.load());
        EXPECT_EQ(c.compressed, d.pad->compressed);
        EXPECT_EQ(c.chunk, d.pad->chunkSize);
    }
}

TEST(ReportDispatch, ColoursConvertToAndFromRgb565)
{
    // Red 0x12 keeps its top 5 bits, 2, green 0x34 its top 6, 13, and blue 0x56 its top 5, 10;
    // packed that is 0x11AA. Going back, the lost bits are zeros, so white returns as 0xF8FCF8.
    EXPECT_EQ(0x11AA, toRgb565(0x123456));
    EXPECT_EQ(0x103450, fromRgb565(0x11AA));
    EXPECT_EQ(0xFFFF, toRgb565(0xFFFFFF));
    EXPECT_EQ(0xF8FCF8, fromRgb565(0xFFFF));
}

// Pen samples reach the listener only while capturing, with bit 7 set, and
// 10-byte samples only when they are newer than the last one.
TEST(PenData, SamplesBecomePacketsInOrder)
{
    Unconnected d;
    // Fed before capturing starts, this sample must not raise the counter either: the first packet
    // below still has serial number 0.
    d.feed({0x01, 0x95, 0x23, 0x01, 0x02, 0x03, 0x04});
    EXPECT_TRUE(d.listener.packets().empty()) << "not capturing";
    d.device->mAcquiring = true;
    d.feed({0x01, 0x95, 0x23, 0x01, 0x02, 0x03, 0x04});
    d.feed({0x01, 0x15, 0x23, 0x01, 0x02, 0x03, 0x04});  // bit 7 clear
    // The 8-byte form: 0xA0 is bit 7 with buttons 2. The two trailing FF bytes are not decoded,
    // and the serial number comes from the counter.
    d.feed({0x30, 0xA0, 0x00, 0x00, 0x05, 0x00, 0x06, 0xFF, 0xFF});
    const std::vector<HX_WINTAB_PACKET> packets = d.listener.packets();
    ASSERT_EQ(2u, packets.size());
    EXPECT_EQ(0xFFFFFFFFu, packets[0].pkTime);
    EXPECT_EQ(0u, packets[0].pkSerialNumber);
    EXPECT_EQ(0u, packets[0].pkCursor);
    // 0x95 splits into bit 7, buttons 1 and pressure bits 5, which with 0x23 make 0x523.
    EXPECT_EQ(1u, packets[0].pkButtons);
    EXPECT_EQ(0x0102, packets[0].pkX);
    EXPECT_EQ(0x0304, packets[0].pkY);
    EXPECT_EQ(0x523u, packets[0].pkNormalPressure);
    EXPECT_EQ(1u, packets[1].pkSerialNumber);
    EXPECT_EQ(2u, packets[1].pkButtons);
}

// Distances are taken modulo 2^16. From 7 to 5 is 0xFFFE, so 5 is old; from 0xFFFF to 1 is 2, so 1
// is newer; from 0x9000 to 0x1000 is 0x8000, one past the limit, so it is old. The dropped 5 does
// not become the last number, and 8 is compared with 7.
TEST(PenData, TenByteSamplesFollowTheirSequenceNumbers)
{
    const struct {
        const char* name;
        std::vector<unsigned> sequence;
        std::vector<unsigned> delivered;
    } cases[] = {
        {"older dropped", {7, 5, 8}, {7, 8}},
        {"zero always taken", {7, 0, 0}, {7, 0, 0}},
        {"wraps at 16 bits", {0xFFFE, 0xFFFF, 1, 2}, {0xFFFE, 0xFFFF, 1, 2}},
        {"half the range behind is old", {0x9000, 0x1000}, {0x9000}},
        {"a repeated number is old", {3, 3}, {3}},
        {"the first after a start is taken", {40000}, {40000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device per row, so no number is carried over; it needs the answering pad because
        // startAcquire has to succeed.
        Ready d;
        ASSERT_EQ(0, d.device->startAcquire(""));
        for (unsigned s : c.sequence) {
            // The number goes into the last two bytes, high byte first; the samples are otherwise
            // alike.
            d.feed({0x34, 0x80, 0, 0, 1, 0, 1, 0, 0, static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)});
        }
        std::vector<unsigned> delivered;
        for (const HX_WINTAB_PACKET& p : d.listener.packets()) {
            // For the 10-byte form the serial number is the pad's own sequence number, so it shows
            // which samples got through.
            delivered.push_back(p.pkSerialNumber);
        }
        EXPECT_EQ(c.delivered, delivered);
    }
}

TEST(PenData, StartingACaptureForgetsTheLastSequenceNumber)
{
    Ready d;
    d.device->startAcquire("");
    d.feed({0x34, 0x80, 0, 0, 1, 0, 1, 0, 0, 0x90, 0x00});
    d.device->stopAcquire();
    d.device->startAcquire("");
    d.feed({0x34, 0x80, 0, 0, 1, 0, 1, 0, 0, 0x00, 0x05});
    EXPECT_EQ(2u, d.listener.packets().size());
}

// Decrypts by XOR with a fixed byte, or refuses (no key yet).
class XorAlgo : public WCrypt::Algo {
public:
    explicit XorAlgo(bool ready) : mReady(ready) {}
    bool decrypt(const uint8_t* in, uint8_t* out) override
    {
        // Returns without touching the output, so the zeros a caller then sees must come from the
        // device itself.
        if (!mReady) {
            return false;
        }
        for (int i = 0; i < 16; ++i) {
            out[i] = in[i] ^ 0x5A;
        }
        return true;
    }
    // XOR with the same byte undoes itself, so one routine serves both directions.
    bool encrypt(const uint8_t* in, uint8_t* out) override { return decrypt(in, out); }
    void reset() override {}
    // Builds a whole report: the id, then 16 encrypted bytes, with a short plain text filled up
    // with zeros first. Bytes from 17 on stay zero and unencrypted. The length must be at least
    // 17, or the loop writes past the end.
    static Bytes block(uint8_t id, const Bytes& plain, size_t length)
    {
        Bytes r(length, 0);
        r[0] = id;
        for (size_t i = 0; i < 16; ++i) {
            r[1 + i] = static_cast<uint8_t>((i < plain.size() ? plain[i] : 0) ^ 0x5A);
        }
        return r;
    }

private:
    bool mReady;
};

// Lays out the plain block as the device reads it: session ID low byte first, then two 6-byte
// samples with bit 7 set, X as given and Y 1.
Bytes sessionBlock(uint32_t session, uint8_t x1, uint8_t x2)
{
    return {static_cast<uint8_t>(session), static_cast<uint8_t>(session >> 8), static_cast<uint8_t>(session >> 16),
            static_cast<uint8_t>(session >> 24), 0x80, 0, 0, x1, 0, 1, 0x80, 0, 0, x2, 0, 1};
}

TEST(PenData, EncryptedReportsCarryTwoSamplesOfThisProcess)
{
    Unconnected d;
    d.device->setCryptAlgorithm(new XorAlgo(true), true);
    d.device->mEncrypt = true;
    d.device->mAcquiring = true;
    // The device accepts a block only if its session ID matches its own, which this test expects
    // to be the process ID.
    const uint32_t pid = static_cast<uint32_t>(getpid());
    EXPECT_EQ(17, d.feed(XorAlgo::block(0x10, sessionBlock(pid, 1, 2), 17)));
    // The 21-byte form, whose last four bytes stay zero; they are joined to the samples but do not
    // change X.
    Bytes second = XorAlgo::block(0x31, sessionBlock(pid, 3, 4), 21);
    EXPECT_EQ(21, d.feed(second));
    std::vector<int> xs;
    for (const HX_WINTAB_PACKET& p : d.listener.packets()) {
        xs.push_back(p.pkX);
    }
    // Shows both that the two forms yield two samples each and that the first sample of a block is
    // delivered before the second.
    EXPECT_EQ(std::vector<int>({1, 2, 3, 4}), xs);
}

TEST(PenData, WrongSessionIsReportedOncePerCapture)
{
    Unconnected d;
    d.device->setCryptAlgorithm(new XorAlgo(true), true);
    d.device->mEncrypt = true;
    d.device->mAcquiring = true;
    // One off the process ID, so the block decrypts well and fails on the session check alone.
    const uint32_t other = static_cast<uint32_t>(getpid()) + 1;
    using Updates = std::vector<std::pair<int, int>>;
    for (int capture = 1; capture <= 2; ++capture) {
        d.device->mSessionErrorArmed = true;  // as an encrypted start arms it
        for (int i = 0; i < 3; ++i) {
            d.feed(XorAlgo::block(0x10, sessionBlock(other, 1, 2), 17));
        }
        // Three foreign reports per round add one update: one entry after the first round, two
        // after the second. Arming the flag again is what lets the second through.
        EXPECT_EQ(Updates(static_cast<size_t>(capture), {1024, -24}), d.listener.status());
    }
    EXPECT_TRUE(d.listener.packets().empty());
}

TEST(PenData, BlockThatCannotBeDecryptedIsZeros)
{
    Unconnected d;
    // An algorithm that is present but refuses, as opposed to none at all, which would end earlier
    // with another log line.
    d.device->setCryptAlgorithm(new XorAlgo(false), true);
    d.device->mEncrypt = true;
    d.device->mAcquiring = true;
    const utility_test::LogCapture log;
    d.feed(XorAlgo::block(0x10, sessionBlock(static_cast<uint32_t>(getpid()), 1, 2), 17));
    // The session sent was the right one; reading 0 proves that the block was replaced by zeros
    // and not passed on undecrypted.
    EXPECT_NE(std::string::npos, log.text().find("wrong session ID (0 != ")) << log.text();
    d.feed(XorAlgo::block(0x33, {0x80, 0, 0, 1, 0, 1, 0, 0, 0, 1}, 17));  // zeros: bit 7 clear
    EXPECT_TRUE(d.listener.packets().empty());
}

TEST(PenData, EncryptedSampleOfTheTenByteForm)
{
    Unconnected d;
    d.device->setCryptAlgorithm(new XorAlgo(true), true);
    d.device->mEncrypt = true;
    d.device->mAcquiring = true;
    // This form holds one sample and no session ID. Its last bytes, 0 and 42, are the sequence
    // number and come out as the serial number.
    EXPECT_EQ(17, d.feed(XorAlgo::block(0x33, {0x80, 0, 0, 9, 0, 1, 0, 0, 0, 42}, 17)));
    ASSERT_EQ(1u, d.listener.packets().size());
    EXPECT_EQ(9, d.listener.packets()[0].pkX);
    EXPECT_EQ(42u, d.listener.packets()[0].pkSerialNumber);
    // The algorithm stays set: clearing the flag alone must be enough to refuse the sample.
    d.device->mEncrypt = false;
    const utility_test::LogCapture log;
    d.feed(XorAlgo::block(0x33, {0x80, 0, 0, 9, 0, 1, 0, 0, 0, 43}, 17));
    EXPECT_NE(std::string::npos, log.text().find("no crypto has been setup"));
}

}  // namespace
