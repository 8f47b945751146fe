/*
 * Drives the pad client against a fake pad and checks both directions: what reaches the pad, and
 * what comes back through the callbacks. Feature requests run on the test's own thread, so their
 * acknowledgements and results can be checked right after the call. Ready flags and input reports
 * come from the pad thread and have to be waited for with waitUntil(). The fake pad is shared
 * between the test and the backend, so a test can change its answers, make it fail or unplug it
 * while the client runs.
 */
#include "vcclient/tavrine.h"

#include <gtest/gtest.h>

#include "vcclient/testing/fake_pad_backend.h"
#include "vcclient/testing/recording_tavrine.h"
#include "vcclient/testing/trace_capture.h"

namespace zerr::testing {
namespace {

using Ack = RecordingTavrine::Ack;

// Image pieces as the server end sends them: [26, n LE16, n bytes].
std::vector<Bytes> pieces(const Bytes& image, size_t size)
{
    // 2500 bytes in pieces of 1000 give 1000, 1000 and 500, the last one headed 0x26, 0xF4, 0x01.
    // The size must be above zero and fit 16 bits; an empty image gives no pieces.
    std::vector<Bytes> result;
    for (size_t offset = 0; offset < image.size(); offset += size) {
        const size_t n = std::min(size, image.size() - offset);
        Bytes piece = {0x26, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
        piece.insert(piece.end(), image.begin() + offset, image.begin() + offset + n);
        result.push_back(piece);
    }
    return result;
}

// The 256-byte 0x26 reports of 253-byte pieces that reach the pad.
std::vector<Bytes> imageReports(const Bytes& image)
{
    // The resize fills the last, shorter piece with zeros, as writeImageReports() does. Full
    // pieces are already 3 + 253 = 256 bytes.
    std::vector<Bytes> result;
    for (Bytes piece : pieces(image, 253)) {
        piece.resize(256, 0x00);
        result.push_back(piece);
    }
    return result;
}

class Pad : public ::testing::Test {
protected:
    Pad()
    {
        // Byte 1 of the status answer is 0 here, so a 1 in a result can only come from the
        // client's patch.
        mPad->features[0x03] = {0x03, 0x00, 0x00, 0x00, 0x00};
    }
    // Starts the pad thread and waits until it opened the pad.
    void open(bool bulk)
    {
        // Set before the thread starts, so the pad has its final form when it is found.
        mPad->bulk = bulk;
        ASSERT_TRUE(mTavrine.initialize());
        ASSERT_TRUE(mTavrine.waitUntil([](RecordingTavrine& t) { return !t.readyFlags.empty(); }));
        ASSERT_EQ(mTavrine.readyFlags.front(), 16);
    }
    std::vector<Bytes> writtenFeatures()
    {
        std::vector<Bytes> result;
        for (const FakePad::Write& write : mPad->written()) {
            // Tests that use this helper expect no bulk transfer at all, so one fails the test
            // here.
            EXPECT_FALSE(write.bulk);
            result.push_back(write.data);
        }
        return result;
    }
    void sendImage(uint8_t mode, const Bytes& image, size_t pieceSize = 1000)
    {
        mTavrine.set({0x25, mode});
        for (const Bytes& piece : pieces(image, pieceSize)) {
            mTavrine.set(piece);
        }
        mTavrine.set({0x27});
    }

    // Members are destroyed in reverse order: the client goes first and joins its pad thread,
    // while the pad and the trace capture still exist.
    TraceCapture mTrace;
    std::shared_ptr<FakePad> mPad = std::make_shared<FakePad>();
    // Search period and error pause are 20 ms instead of 5000 and 1000, which keeps the waits of
    // the replug test short.
    RecordingTavrine mTavrine{std::make_unique<FakePadBackend>(mPad), TavrineTiming{20, 20}};
};

// Answers of 15 and 16 bytes must grow to 17, longer ones keep their length, and the bulk flag in
// byte 16 must follow the pad.
TEST_F(Pad, CapabilitiesAreAnsweredWith17BytesAndTheTwoFlags)
{
    const struct {
        size_t answered;
        bool bulk;
        size_t length;
        uint8_t byte15, byte16;
    } cases[] = {
        {15, false, 17, 0x01, 0x00}, {15, true, 17, 0x01, 0x40}, {16, false, 17, 0x01, 0x00},
        {17, true, 17, 0x03, 0x41},  {20, false, 20, 0x03, 0x01},
    };
    for (const auto& c : cases) {
        mPad->bulk = c.bulk;
        Bytes answer(c.answered, 0x00);
        answer[0] = 0x09;
        answer[1] = 0x55;
        // Bits the pad has set itself must survive: 0x02 becomes 0x03 in byte 15, and 0x01 becomes
        // 0x41 in byte 16 with bulk.
        if (c.answered > 16) {
            answer[15] = 0x02;
            answer[16] = 0x01;
        }
        mPad->features[0x09] = answer;
        // Each case runs a client of its own, so results[0] is that case's answer. The fixture's
        // client is not started in this test.
        RecordingTavrine tavrine(std::make_unique<FakePadBackend>(mPad), TavrineTiming{20, 20});
        ASSERT_TRUE(tavrine.initialize());
        ASSERT_TRUE(tavrine.waitUntil([](RecordingTavrine& t) { return !t.readyFlags.empty(); }));
        tavrine.get({0x09});
        ASSERT_EQ(tavrine.results.size(), 1u);
        const Bytes& result = tavrine.results[0];
        EXPECT_EQ(result.size(), c.length) << c.answered;
        EXPECT_EQ(result[1], 0x55);
        EXPECT_EQ(result[15], c.byte15) << c.answered << " bulk " << c.bulk;
        EXPECT_EQ(result[16], c.byte16) << c.answered << " bulk " << c.bulk;
    }
}

TEST_F(Pad, StatusShowsTheImageStateWhileCollecting)
{
    open(false);
    mTavrine.get({0x03});
    mTavrine.set({0x25, 0x0F});
    mTavrine.get({0x03});
    sendImage(0x0F, readFixture("small.raw"));  // not zlib: refused, collection ends
    mTavrine.get({0x03});
    ASSERT_EQ(mTavrine.results.size(), 3u);
    // Before the start, during the collection and after the failed end: the patch must disappear
    // even though the image was refused.
    EXPECT_EQ(mTavrine.results[0][1], 0);
    EXPECT_EQ(mTavrine.results[1][1], 1);
    EXPECT_EQ(mTavrine.results[2][1], 0);
}

TEST_F(Pad, AZlibImageWithoutBulkGoesOutAsFeatureReports)
{
    open(false);
    const Bytes raw = readFixture("small.raw");
    sendImage(0x0F, readFixture("small.z"));

    // Type 0x0F goes out as type 2 because the pad receives the inflated bytes; without bulk the
    // 0x10 bit stays clear.
    std::vector<Bytes> expected = {{0x25, 0x02}};
    for (const Bytes& report : imageReports(raw)) {
        expected.push_back(report);
    }
    expected.push_back({0x27, 0x00});
    EXPECT_EQ(writtenFeatures(), expected);
    ASSERT_FALSE(mTavrine.acks.empty());
    EXPECT_EQ(mTavrine.acks.back(), (Ack{0x27, 1}));
    for (const Ack& ack : mTavrine.acks) {
        EXPECT_EQ(ack.ok, 1);
    }
}

TEST_F(Pad, AZlibImageWithBulkGoesOutInOneTransfer)
{
    open(true);
    const Bytes raw = readFixture("colour.raw");
    // With bulk, both types are inflated here, so they must give the same three writes: start, one
    // transfer, end. The start type is 2 | 0x10 = 0x12.
    for (uint8_t mode : {0x0F, 0x03}) {
        sendImage(mode, readFixture("colour.z"));
        const std::vector<FakePad::Write> written = mPad->written();
        ASSERT_EQ(written.size(), 3u);
        EXPECT_EQ(written[0].data, (Bytes{0x25, 0x12}));
        EXPECT_TRUE(written[1].bulk);
        EXPECT_TRUE(written[1].data == raw);
        EXPECT_EQ(written[2].data, (Bytes{0x27, 0x00}));
        EXPECT_EQ(mTavrine.acks.back(), (Ack{0x27, 1}));
        std::lock_guard<std::mutex> guard(mPad->lock);
        // Cleared so that the next image is again counted from zero writes.
        mPad->writes.clear();
    }
    // A raw image (mode 2) is collected and sent unchanged.
    sendImage(0x02, readFixture("small.raw"));
    ASSERT_EQ(mPad->written().size(), 3u);
    EXPECT_EQ(mPad->written()[0].data, (Bytes{0x25, 0x12}));
    EXPECT_EQ(mPad->written()[1].data, readFixture("small.raw"));
}

// Type 3 is collected only with bulk. Here each report takes the plain path: pieces of 200 bytes
// make reports of at most 203, which need no splitting, and the end stays one byte long instead of
// becoming 0x27, 0x00.
TEST_F(Pad, Mode3WithoutBulkPassesToThePadUnchanged)
{
    open(false);
    const Bytes coded = readFixture("small.z");
    sendImage(0x03, coded, 200);
    std::vector<Bytes> expected = {{0x25, 0x03}};
    for (const Bytes& piece : pieces(coded, 200)) {
        expected.push_back(piece);
    }
    expected.push_back({0x27});
    EXPECT_EQ(writtenFeatures(), expected);
}

// The -5 is zlib's Z_BUF_ERROR, which uncompress() returns when the output does not fit the
// buffer. Inflating comes before the start report, so the pad sees nothing.
TEST_F(Pad, AZlibBombFailsAndNothingIsSent)
{
    open(true);
    sendImage(0x0F, readFixture("bomb.z"));
    EXPECT_TRUE(mPad->written().empty());
    EXPECT_EQ(mTavrine.acks.back(), (Ack{0x27, 0}));
    EXPECT_EQ(mTrace.count("uncompress() failed, return value -5"), 1u);
}

TEST_F(Pad, ATruncatedPieceIsRefusedAndCollectionGoesOn)
{
    open(false);
    const Bytes raw = readFixture("small.raw");
    const Bytes coded = readFixture("small.z");
    mTavrine.set({0x25, 0x0F});
    // The header announces 10 bytes but 5 follow, so the report has 8 bytes where 10 + 3 = 13 are
    // needed. None of them may enter the image, or the inflating below would fail.
    mTavrine.set({0x26, 10, 0, 1, 2, 3, 4, 5});
    EXPECT_EQ(mTavrine.acks.back(), (Ack{0x26, 0}));
    EXPECT_EQ(mTrace.count("Image packet truncated: 8 vs. 13"), 1u);
    for (const Bytes& piece : pieces(coded, 100)) {
        mTavrine.set(piece);
    }
    mTavrine.set({0x27});
    EXPECT_EQ(mTavrine.acks.back(), (Ack{0x27, 1}));
    // The two extra writes are the start and end reports.
    EXPECT_EQ(writtenFeatures().size(), imageReports(raw).size() + 2);
}

TEST_F(Pad, AnImageOverOneMebibyteEndsTheCollection)
{
    open(true);
    mTavrine.set({0x25, 0x02});
    const Bytes piece = pieces(Bytes(60000, 0x11), 60000)[0];
    size_t collected = 0;
    // 17 pieces make 1020000 bytes and fit under 1048576; the 18th would make 1080000 and is
    // refused.
    for (; collected + 60000 <= Tavrine::kImageLimit; collected += 60000) {
        mTavrine.set(piece);
        ASSERT_EQ(mTavrine.acks.back(), (Ack{0x26, 1}));
    }
    mTavrine.set(piece);
    EXPECT_EQ(mTavrine.acks.back(), (Ack{0x26, 0}));
    // No image is collected any more: the end goes to the pad as it is.
    mTavrine.set({0x27});
    EXPECT_EQ(writtenFeatures(), std::vector<Bytes>{{0x27}});
}

TEST_F(Pad, FailuresOfThePadAnswerOkZero)
{
    open(true);
    mPad->failBulk = true;
    sendImage(0x02, readFixture("small.raw"));
    EXPECT_EQ(mTavrine.acks.back(), (Ack{0x27, 0}));
    EXPECT_EQ(mTrace.count("WinUsb_WritePipe() failed, error 31"), 1u);
    EXPECT_EQ(mPad->bulkResets, 1);
    // Only the start and the end are recorded. The end report itself succeeds, yet its
    // acknowledgement is 0 because the transfer before it failed.
    ASSERT_EQ(mPad->written().size(), 2u);
    EXPECT_EQ(mPad->written()[1].data, (Bytes{0x27, 0x00}));

    mPad->failSets = true;
    // An ordinary report, written straight to the pad, so its failure shows up directly in the
    // acknowledgement.
    mTavrine.set({0x20, 0x01});
    EXPECT_EQ(mTavrine.acks.back(), (Ack{0x20, 0}));
    EXPECT_EQ(mTrace.count("IOCTL_HID_SET_FEATURE failed, error 31"), 1u);
}

TEST_F(Pad, ALongImagePieceOutsideAnImageIsSplitIntoReports)
{
    open(false);
    const Bytes image = readFixture("small.raw");
    // One piece holds the whole image and no start precedes it. The split needs a report over 256
    // bytes, so the fixture must have more than 253.
    mTavrine.set(pieces(image, image.size())[0]);
    EXPECT_EQ(writtenFeatures(), imageReports(image));
    EXPECT_EQ(mTavrine.acks.back(), (Ack{0x26, 1}));
}

TEST_F(Pad, InputReportsAreCutToTheirLength)
{
    // Reports longer than their known length are cut, such as 20 bytes of 0x10 to 17, and shorter
    // ones stay as they are. Id 0x42 passes whole, and 512 bytes fill the read buffer completely.
    const struct {
        Bytes report;
        size_t length;
    } cases[] = {
        {Bytes(10, 0x01), 7}, {Bytes(5, 0x01), 5},   {Bytes(20, 0x10), 17}, {Bytes(9, 0x30), 9},
        {Bytes(30, 0x31), 21}, {Bytes(16, 0x10), 16}, {Bytes(40, 0x42), 40}, {Bytes(512, 0x33), 512},
    };
    open(false);
    for (const auto& c : cases) {
        mPad->push(c.report);
    }
    ASSERT_TRUE(mTavrine.waitUntil([&](RecordingTavrine& t) { return t.inputs.size() == std::size(cases); }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(mTavrine.inputs[i], Bytes(cases[i].report.begin(), cases[i].report.begin() + cases[i].length));
    }
}

TEST_F(Pad, UnplugGivesNotReadyAndReplugFindsThePadAgain)
{
    open(false);
    mPad->unplug();
    // The second flag is the 0 for the lost pad. Further failed searches may add more zeros, so
    // the test checks only the first two flags and the last one, not their number.
    ASSERT_TRUE(mTavrine.waitUntil([](RecordingTavrine& t) { return t.readyFlags.size() >= 2; }));
    mPad->plug();
    ASSERT_TRUE(mTavrine.waitUntil([](RecordingTavrine& t) { return t.readyFlags.back() == 16; }));
    // A report arriving after the replug shows that the pad thread is reading the newly opened
    // pad.
    mPad->push({0x01, 1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(mTavrine.waitUntil([](RecordingTavrine& t) { return !t.inputs.empty(); }));
    ASSERT_TRUE(mTavrine.waitUntil([](RecordingTavrine& t) {
        return t.readyFlags.front() == 16 && t.readyFlags[1] == 0;
    }));
}

}  // namespace
}  // namespace zerr::testing
