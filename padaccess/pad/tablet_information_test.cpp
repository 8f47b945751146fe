/*
 * Checks the capability record through its public functions: the text line, the serial buffer
 * rules, the conversions between millimetres and points, sample rates, image formats and equality.
 * Each test builds its own records, but steps inside a test build on earlier ones, so their order
 * matters. Where a fallback or failure is also logged, a LogCapture is created before the call and
 * its text is searched for the message.
 */
#include "padaccess/pad/tablet_information.h"

#include <gtest/gtest.h>

#include "utility/testing/log_capture.h"

namespace {

using harvox::padaccess::KVTabletCapabilities;

TEST(TabletInformation, FreshRecordLine)
{
    KVTabletCapabilities record;
    EXPECT_EQ(record.toString(),
              "Driver: Unknown, Class: , Device: Unknown, Size: 0 * 0 [mm], phys. Resolution: 0 [dpi], "
              "log. Resolution: 0 [dpi], phys. SampleRate: 0 [hz], log. SampleRate: 0 [hz], MaxPressure: 0, "
              "LCD: Unknown");
}

TEST(TabletInformation, LineWithDisplayAndOptionalItems)
{
    KVTabletCapabilities record;
    const uint8_t serial[] = {0x01, 0xAB};
    record.setSerial(serial, 2);
    record.setLcdKind(2);
    record.setLcdSize(640, 480);
    record.setLcdOffset(1, 2);
    record.setHardwareHandleName("usb\\vid_1");
    const std::string line = record.toString();
    // The serial prints as two lowercase hex digits per byte, so 0x01 keeps its leading zero and
    // the two bytes read 01ab. Searching for one long piece also fixes the order of the items.
    EXPECT_NE(line.find(", LCD: yes, Extern lcd, LCD offset: 1 * 2, size: 640 * 480 [pix], Serial: 01ab, "
                        "HwHandleName: usb\\vid_1"),
              std::string::npos)
        << line;
    // An item that was never set is left out of the line altogether, not printed empty.
    EXPECT_EQ(line.find("Factory ID"), std::string::npos);
    record.setLcdKind(7);
    EXPECT_NE(record.toString().find("LCD: Ooops - illegal value"), std::string::npos);
}

TEST(TabletInformation, SerialIntoBuffers)
{
    KVTabletCapabilities record;
    uint8_t buffer[4] = {9, 9, 9, 9};
    utility_test::LogCapture log;
    EXPECT_EQ(record.getSerial(nullptr, 4), -1);
    EXPECT_EQ(record.getSerial(buffer, 4), -5);
    uint8_t serial[20];
    // The values run from 1 to 20, so no serial byte is zero and the zeroed buffer below cannot be
    // mistaken for copied data.
    for (int i = 0; i < 20; ++i)
        serial[i] = static_cast<uint8_t>(i + 1);
    record.setSerial(serial, 20);
    EXPECT_EQ(record.getSerial(buffer, 4), -6);
    // The OR is 0 only if all four bytes are 0, which shows that the initial nines were
    // overwritten too.
    EXPECT_EQ(buffer[0] | buffer[1] | buffer[2] | buffer[3], 0);  // left zeroed
    EXPECT_NE(log.text().find("KVTabletInformationImpl::getSerial(): buffer too small, 4 < 20 bytes\n"),
              std::string::npos);
    uint8_t whole[24];
    EXPECT_EQ(record.getSerial(whole, 24), 20);
    EXPECT_EQ(whole[19], 20);
    // Length 0 removes the stored serial, so the next read reports -5 again.
    record.setSerial(serial, 0);
    EXPECT_EQ(record.getSerial(whole, 24), -5);
}

TEST(TabletInformation, SizesFollowTheResolutions)
{
    KVTabletCapabilities record;
    record.setResolution(2540, true);
    record.setPhysicalSize(100, 50);
    // Only the logical resolution changes here; the physical width stays 100 / 25.4 * 2540 =
    // 10000.
    record.setResolution(300, false);
    int w = 0, h = 0;
    record.getTabletSize(&w, &h, true);
    EXPECT_EQ(w, 10000);
    EXPECT_EQ(h, 5000);
    record.getTabletSize(&w, &h, false);
    // 100 mm at 300 dpi is 1181.1 and 50 mm is 590.55; the expected 590 shows that the result is
    // truncated, not rounded.
    EXPECT_EQ(w, 1181);
    EXPECT_EQ(h, 590);
    EXPECT_EQ(record.getTabletSize(nullptr, &h, false), -1);

    // Millimetres before any resolution: no points; both sizes from mm.
    KVTabletCapabilities early;
    early.setPhysicalSize(100, 50);
    early.setResolution(2540, true);
    early.getTabletSize(&w, &h, true);
    EXPECT_EQ(w, 10000);
    early.getTabletSize(&w, &h, false);
    EXPECT_EQ(h, 5000);

    // Points with a resolution give millimetres; without one they stay 0.
    KVTabletCapabilities points;
    points.setTabletSize(10000, 5000);
    points.getPhysicalSize(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    points.setResolution(2540, true);
    points.setTabletSize(10000, 5000);
    points.getPhysicalSize(&w, &h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);
}

TEST(TabletInformation, SampleRatesAndImageFormats)
{
    KVTabletCapabilities record;
    record.setSampleRate(200, true);
    // Ignored, because the record is not yet adjustable; the logical rate keeps the 200 it took
    // from the physical one.
    record.setSampleRate(100, false);
    EXPECT_EQ(record.getSampleRate(false), 200);
    record.setRateAdjustable(true);
    // Adjustable now, but 300 exceeds the physical rate of 200, so the logical rate stays at 200.
    record.setSampleRate(300, false);
    EXPECT_EQ(record.getSampleRate(false), 200);
    record.setSampleRate(100, false);
    EXPECT_EQ(record.getSampleRate(false), 100);
    EXPECT_EQ(record.getSampleRate(true), 200);

    const struct {
        const char* name;
        int format;
    } formats[] = {{"BMP", 2}, {"gif", 3}, {"JPEG", 4}, {"jpg", 4}, {"Png", 5}, {"tif", 6}, {"TIFF", 6}, {"webp", 2}};
    for (const auto& f : formats) {
        // Starts from a format that differs from the expected one, since 5 - n never equals n for
        // a whole number. A call that changed nothing would therefore fail, for example with -1
        // instead of 6 for TIFF.
        record.setImageFormat(5 - f.format);
        record.setImageFormat(f.name);
        EXPECT_EQ(record.getImageFormat(), f.format) << f.name;
    }
    utility_test::LogCapture log;
    record.setImageFormat("webp");
    EXPECT_NE(log.text().find("KVTabletInformationImpl::setImageFormat(webp): unsupported format, using BMP\n"),
              std::string::npos);
}

TEST(TabletInformation, EqualityIgnoresPointsDepthAndFormat)
{
    KVTabletCapabilities a, b;
    // Without a resolution these points yield no millimetres, which would otherwise make the
    // records differ.
    a.setTabletSize(100, 100);
    a.setColorDepth(16);
    a.setImageFormat(5);
    EXPECT_TRUE(a.equals(b));
    b.setFeatureFlags(1);
    EXPECT_FALSE(a.equals(b));
    a.copyFrom(b);
    EXPECT_TRUE(a.equals(b));
    int rect[4];
    a.setLcdOffset(-1024, 10);
    a.setLcdSize(1024, 768);
    ASSERT_EQ(a.getLcdRect(rect), 0);
    // The right edge is -1024 + 1024 = 0 and the bottom edge is 10 + 768 = 778, so a display left
    // of the origin is covered.
    EXPECT_EQ(rect[2], 0);
    EXPECT_EQ(rect[3], 778);
    EXPECT_EQ(a.getLcdRect(nullptr), -1);
    std::string text;
    EXPECT_EQ(a.getDevicePathname(&text), -5);
    EXPECT_EQ(a.getHardwareHandleName(&text), -5);
}

}  // namespace
