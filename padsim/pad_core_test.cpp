/*
 * Drives PadCore by the messages a host would send, without a carrier and without real time. The
 * Pad helper builds a core from a model name, hands it a clock that reads the member now, and
 * gathers the images the display gets in shown, so that a test makes time pass by adding to now.
 * set and get also check the kind of the answer, while send leaves that open for silent and
 * refused messages. Settings, fault counts and sample numbers live on inside a core, so the order
 * of steps within a test matters.
 */
#include "padsim/pad_core.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <memory>

namespace harvox::padsim {
namespace {

struct Pad {
    explicit Pad(const char* model, PadFaults faults = PadFaults(), const char* setting = nullptr)
    {
        std::string error;
        EXPECT_TRUE(makeProfile(model, profile, error));
        if (setting != nullptr) {
            EXPECT_TRUE(applySetting(profile, setting, error));
        }
        // Both lambdas hold this, so a Pad has to stay where it was built; a moved one would read
        // the clock and fill the pictures of the old object.
        core = std::make_unique<PadCore>(profile, faults, [this] { return now; });
        core->setDisplaySink([this](const DisplayImage& image) { shown.push_back(image); });
    }
    Answer send(const Bytes& message) { return core->handle(message); }
    uint8_t set(const Bytes& message)
    {
        const Answer a = send(message);
        EXPECT_EQ(a.kind, Answer::Result) << toHex(message);
        return a.result;
    }
    Bytes get(uint8_t id)
    {
        const Answer a = send({0x80, id});
        EXPECT_EQ(a.kind, Answer::Report) << int(id);
        return a.report;
    }
    uint8_t status() { return get(0x03)[1]; }

    PadProfile profile;
    uint32_t now = 1000;
    std::unique_ptr<PadCore> core;
    std::vector<DisplayImage> shown;
};

TEST(PadCore, IdentityReports)
{
    Pad pad("STU-540");
    const Bytes info = pad.get(0x08);
    ASSERT_EQ(info.size(), 12u);
    EXPECT_EQ(std::string(info.begin() + 1, info.begin() + 8), "STU-540");
    // In decimal: 10240 by 7680 points, maxP 1023, display 800 by 480, rate 200, 2540 dpi, then
    // colour 1, big chunks 1 and compressed 0. The 16-bit values have the high byte first.
    EXPECT_EQ(pad.get(0x09), (Bytes{0x09, 0x28, 0x00, 0x1E, 0x00, 0x03, 0xFF, 0x03, 0x20, 0x01, 0xE0, 200, 0x09,
                                    0xEC, 1, 1, 0}));
    EXPECT_EQ(pad.get(0x0B).size(), 11u);
    Pad small("STU-300");
    EXPECT_EQ(small.get(0x09).size(), 11u);
    // No second UID on this model.
    EXPECT_EQ(small.send({0x80, 0x0B}).result, kResultWrongCommand);
}

TEST(PadCore, SettingsReadBackAsSet)
{
    Pad pad("STU-540");
    // A report has the layout of the SET it answers for, id first, so one array serves as both.
    // Apart from the UID, which the profile gives, each message differs from the starting value,
    // and a SET that stored nothing would show.
    const Bytes sets[] = {
        {0x0A, 0x78, 0x56, 0x34, 0x12},
        {0x21, 0x01},
        {0x22, 0x10, 0x00, 0x08, 0x00},
        {0x28, 0xAA, 0x11, 0x02},
        {0x29, 0x34, 0x12},
        {0x2A, 0x01, 0x00, 0x02, 0x00, 0x20, 0x03, 0xE0, 0x01},
        {0x2B, 0x02, 0x00},
        {0x32, 0x03},
    };
    for (const Bytes& s : sets) {
        EXPECT_EQ(pad.set(s), kResultOk) << toHex(s);
        EXPECT_EQ(pad.get(s[0]), s) << toHex(s);
    }
    // The reset restores the ink mode and the pen data format.
    EXPECT_EQ(pad.set({0x04, 0x00}), kResultOk);
    EXPECT_EQ(pad.get(0x21), (Bytes{0x21, 0x00}));
    EXPECT_EQ(pad.get(0x32), (Bytes{0x32, 0x00}));
}

TEST(PadCore, RefusedSetsAreReportedAsLastResult)
{
    Pad pad("STU-430");
    const struct {
        Bytes message;
        uint8_t result;
    } cases[] = {
        {{0x28, 0x00, 0x00, 0x01}, kResultWrongCommand},  // display settings: models 4 to 6
        {{0x0A, 0x01}, kResultWrongPackage},              // too short
        {{0x32, 0x02}, kResultWrongPackage},              // no such format
        {{0x77, 0x00}, kResultWrongCommand},
        {{0x26, 0x01, 0x00, 0x00}, kResultWrongState},    // piece without an image start
        {{0x80}, kResultWrongPackage},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pad.send(c.message).result, c.result) << toHex(c.message);
        // Reading the status does not itself change the last result, so byte 2 still holds the
        // code of the refused message.
        EXPECT_EQ(pad.get(0x03)[2], c.result) << toHex(c.message);
    }
    EXPECT_EQ(pad.send({0x80, 0x77}).kind, Answer::Result);
}

TEST(PadCore, Faults)
{
    PadFaults faults;
    faults.silentIds = {0x09};
    faults.shortIds = {0x08};
    faults.naks = 2;
    faults.lateMs = 30;
    faults.lateId = 0x0A;
    Pad pad("STU-430", faults);
    EXPECT_EQ(pad.send({0x80, 0x09}).kind, Answer::Silent);
    EXPECT_EQ(pad.get(0x08).size(), 11u);
    EXPECT_EQ(pad.send({0x80, 0x0A}).delayMs, 30);
    EXPECT_EQ(pad.send({0x80, 0x03}).delayMs, 0);
    // Two NAKs: the SET is not carried out until the third time.
    EXPECT_EQ(pad.set({0x21, 0x01}), kResultCrc);
    EXPECT_EQ(pad.set({0x21, 0x01}), kResultCrc);
    EXPECT_EQ(pad.get(0x21)[1], 0);
    EXPECT_EQ(pad.set({0x21, 0x01}), kResultOk);
    EXPECT_EQ(pad.get(0x21)[1], 1);

    PadFaults never;
    never.neverReady = true;
    Pad busy("STU-430", never);
    EXPECT_EQ(busy.status(), kStatusCalculating);
    EXPECT_EQ(busy.set({0x25, 0x00}), kResultWrongState);

    // A pad that stops mid-image: the second piece is taken unanswered, and
    // nothing after it is answered.
    PadFaults hush;
    // The image start does not count, only 0x26 messages do. Each piece here has the length 1 and
    // the one byte 0xFF.
    hush.hushAfter = 2;
    Pad stopping("STU-430", hush);
    EXPECT_EQ(stopping.set({0x25, 0x00}), kResultOk);
    EXPECT_EQ(stopping.set({0x26, 0x01, 0x00, 0xFF}), kResultOk);
    EXPECT_EQ(stopping.send({0x26, 0x01, 0x00, 0xFF}).kind, Answer::Silent);
    EXPECT_EQ(stopping.send({0x80, 0x03}).kind, Answer::Silent);
    EXPECT_EQ(stopping.send({0x27, 0x00}).kind, Answer::Silent);
}

Bytes zipped(const Bytes& data)
{
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    Bytes out(length);
    EXPECT_EQ(compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
    out.resize(length);
    return out;
}

// Sends data in 0x26 messages of at most chunk - 3 bytes, padded to 256 bytes
// for small chunks.
void sendPieces(Pad& pad, const Bytes& data, size_t chunk)
{
    for (size_t at = 0; at < data.size(); at += chunk - 3) {
        // Three bytes of each message are the id and the length, low byte first. With chunk 256 a
        // picture of 48000 bytes goes as 189 pieces of 253 and one of 183. The last is padded to
        // 256 as well, so the pad must go by the length field.
        const size_t n = std::min(chunk - 3, data.size() - at);
        Bytes message = {0x26, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
        message.insert(message.end(), data.begin() + at, data.begin() + at + n);
        if (chunk <= 256) {
            message.resize(256, 0);
        }
        ASSERT_EQ(pad.set(message), kResultOk);
    }
}

TEST(PadCore, ImagesOfEveryModeReachTheDisplay)
{
    const Bytes mono = [] {
        Bytes m(100 * 480, 0);
        for (size_t i = 0; i < m.size(); ++i) {
            m[i] = static_cast<uint8_t>(i * 7 + i / 100);
        }
        return m;
    }();
    const Bytes color = [] {
        Bytes c(800 * 480 * 2);
        // Without i / 1600, the row number, each row would start 1600 * 13 = 20800 further, which
        // is 64 in a byte, and every fourth row would be the same. With it the step is 65 and rows
        // repeat only after 256, so misplaced rows show.
        for (size_t i = 0; i < c.size(); ++i) {
            c[i] = static_cast<uint8_t>(i * 13 + i / 1600);
        }
        return c;
    }();
    const struct {
        uint8_t mode;
        Bytes coded;
        bool bulk;
        const Bytes& shown;
    } cases[] = {
        {0, mono, false, mono},
        {1, zipped(mono), false, mono},
        {255, {0x00, 0x20}, false, Bytes(mono.size(), 0)},
        {15, zipped(color), false, color},
        {3, zipped(color), false, color},
        {0x02, color, false, color},
        {0x12, color, true, color},
    };
    for (const auto& c : cases) {
        Pad pad("STU-540");
        ASSERT_EQ(pad.set({0x25, c.mode}), kResultOk);
        EXPECT_EQ(pad.status(), kStatusWaitImage);
        if (c.bulk) {
            ASSERT_TRUE(pad.core->bulk(c.coded));
        } else {
            sendPieces(pad, c.coded, c.mode == 0 ? 256 : 7087);
        }
        ASSERT_EQ(pad.set({0x27, 0x00}), kResultOk) << int(c.mode);
        ASSERT_EQ(pad.shown.size(), 1u);
        EXPECT_EQ(pad.shown[0].pixels, c.shown) << int(c.mode);
        EXPECT_EQ(pad.status(), kStatusCalculating);
        // The clock stood still until here, so the pad was sure to be calculating; 100 ms has to
        // cover the model's busy time.
        pad.now += 100;
        EXPECT_EQ(pad.status(), kStatusReady);
    }
}

TEST(PadCore, ImagesThatDoNotFitAreRefused)
{
    const struct {
        const char* model;
        uint8_t mode;
        Bytes coded;
    } cases[] = {
        {"STU-430", 0, Bytes(7999, 0)},
        {"STU-430", 0, Bytes(8001, 0)},
        {"STU-430", 1, zipped(Bytes(8001, 0))},
        {"STU-430", 1, {0x78, 0x9C, 0x01}},
        {"STU-520", 0x12, Bytes(800 * 480 * 2, 0)},  // colour on a monochrome display
        {"STU-430", 0x40, Bytes(8000, 0)},            // no such mode
    };
    for (const auto& c : cases) {
        Pad pad(c.model);
        ASSERT_EQ(pad.set({0x25, c.mode}), kResultOk);
        // The pieces themselves are accepted; size, coding and mode are judged only at the 0x27,
        // when the image is decoded. 8000 bytes is the right size for the STU-430, so 7999 and
        // 8001 miss it by one.
        sendPieces(pad, c.coded, 7087);
        EXPECT_EQ(pad.set({0x27, 0x00}), kResultGraphicsFailed) << c.model << " " << int(c.mode);
        EXPECT_TRUE(pad.shown.empty());
        EXPECT_EQ(pad.get(0x03)[2], kResultGraphicsFailed);
    }
    // A bulk transfer needs an open transfer in a bulk mode.
    Pad pad("STU-540");
    EXPECT_FALSE(pad.core->bulk(Bytes(10, 0)));
    ASSERT_EQ(pad.set({0x25, 0x02}), kResultOk);
    EXPECT_FALSE(pad.core->bulk(Bytes(10, 0)));
}

TEST(PadCore, ImageStartAbandonsAnOpenTransfer)
{
    Pad pad("STU-430");
    ASSERT_EQ(pad.set({0x25, 0x00}), kResultOk);
    sendPieces(pad, Bytes(100, 0x11), 256);
    ASSERT_EQ(pad.set({0x25, 0x00}), kResultOk);
    // Had the 100 bytes been kept, the image would have 8100 and be refused.
    sendPieces(pad, Bytes(8000, 0x22), 7087);
    ASSERT_EQ(pad.set({0x27, 0x00}), kResultOk);
    ASSERT_EQ(pad.shown.size(), 1u);
    EXPECT_EQ(pad.shown[0].pixels, Bytes(8000, 0x22));
    // While the image is taken in, no new one starts.
    EXPECT_EQ(pad.set({0x25, 0x00}), kResultWrongState);
}

TEST(PadCore, PlainPenReports)
{
    // The first two values end the sample, high byte first; 0x89A and 3 share the bytes before
    // them: 0x80 + 0x30 + 0x08 = 0xB8, then 0x9A. The -1 leaves the numbering to the pad.
    const PenSample sample{0x1234, 0x0567, 0x89A, 3, -1};
    const Bytes six = {0xB8, 0x9A, 0x12, 0x34, 0x05, 0x67};
    Pad pad("STU-540");
    // This sample gets number 1, though the report does not show it, which is why the one after
    // the change of format ends in 00 02.
    EXPECT_EQ(pad.core->penReports(sample, 0x0102), (std::vector<Bytes>{{0x01, 0xB8, 0x9A, 0x12, 0x34, 0x05, 0x67}}));
    ASSERT_EQ(pad.set({0x32, 0x03}), kResultOk);
    // Numbered over the pad's life; a given number is used as it is.
    EXPECT_EQ(pad.core->penReports(sample, 0x0102)[0],
              (Bytes{0x34, 0xB8, 0x9A, 0x12, 0x34, 0x05, 0x67, 0x01, 0x02, 0x00, 0x02}));
    // A number given with the sample does not advance the count, so the next one is 3.
    EXPECT_EQ(pad.core->penReports(PenSample{0x1234, 0x0567, 0x89A, 3, 0x4321}, 0)[0].back(), 0x21);
    EXPECT_EQ(pad.core->penReports(sample, 0)[0].back(), 0x03);

    Pad timed("STU-540", PadFaults(), "penreport=0x30");
    EXPECT_EQ(timed.core->penReports(sample, 0x0102)[0],
              (Bytes{0x30, 0xB8, 0x9A, 0x12, 0x34, 0x05, 0x67, 0x01, 0x02}));
    // Plain reports go out one for each sample, so nothing waits here.
    EXPECT_TRUE(timed.core->flushPen().empty());
}

}  // namespace
}  // namespace harvox::padsim
