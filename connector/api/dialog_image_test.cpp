// The display image of a dialog: fitted with its aspect ratio kept and
// centred on the margin colour, and the mappings it reports.
#include "connector/dialogs/dialog_image.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connector/api/testing/dialog_test_support.h"
#include "connector/dialogs/peo/testing/peo_test_support.h"

using de::quorvel::nubex::Image;

namespace {

// Runs buildDialogImage on picture and plain colour elements and checks three results: the error
// text, the pixels of the drawn image and the axis mappings. Each test passes its element through
// build, which gathers these results in one Built value that outlives the image itself. Picture
// and margin have different colours, so a probed pixel tells which of the two was drawn there.
constexpr int kMargin = 0x0000FF;
constexpr int kPicture = 0xFF0000;

std::unique_ptr<peo::Image> pictureElement(int width, int height)
{
    auto element = std::make_unique<peo::Image>();
    element->decodeAttribute = "Base64,zlib";
    // The data is compressed first and Base64-encoded second, because decodeAttribute names the
    // decoding steps in the opposite order.
    element->data = peotest::base64(peotest::zlibCompress(peotest::picture(width, height, kPicture)));
    element->marginColor = kMargin;
    return element;
}

struct Built {
    std::string error;
    std::string bmp;
    unsigned width = 0;
    unsigned height = 0;
    AxisMapping x;
    AxisMapping y;
};

Built build(const peo::ImageBase& element, const CaptureDeviceInfo& info = mockDescription())
{
    Built b;
    Image target;
    b.error = buildDialogImage(element, info, target, b.x, b.y);
    b.width = target.getWidth();
    b.height = target.getHeight();
    // After a failure the target may have no size; bmp then stays empty and pixelAt answers -1 for
    // it.
    if (b.width != 0)
        b.bmp = saveBmp(target);
    return b;
}

void expectMapping(const AxisMapping& m, int sourceMax, int scaledMax, int displayMax, int offset)
{
    EXPECT_EQ(m.sourceMax, sourceMax);
    EXPECT_EQ(m.scaledMax, scaledMax);
    EXPECT_EQ(m.displayMax, displayMax);
    EXPECT_EQ(m.offset, offset);
}

TEST(DialogImage, FitsThePictureKeepingItsAspectCentredOnTheMargin)
{
    struct Probe {
        int x;
        int y;
        int colour;
    };
    const struct {
        int width;
        int height;
        // The Max values are last coordinates, not sizes: a picture 480 wide on the 640 wide
        // display has scaledMax 479, displayMax 639 and offset (640 - 480) / 2 = 80.
        int xMap[4];  // sourceMax, scaledMax, displayMax, offset
        int yMap[4];
        // The probes lie on both sides of an edge: with offset 80 and width 480 the picture covers
        // x 80 to 559, so 79 and 560 must be margin.
        std::vector<Probe> probes;
    } cases[] = {
        // The display's shape: scaled to fill it.
        {800, 600, {799, 639, 639, 0}, {599, 479, 479, 0}, {{0, 0, kPicture}, {639, 479, kPicture}}},
        // Narrower: bars left and right.
        {480, 480, {479, 479, 639, 80}, {479, 479, 479, 0},
         {{79, 240, kMargin}, {80, 0, kPicture}, {559, 479, kPicture}, {560, 240, kMargin}}},
        // Wider: bars above and below.
        {1280, 480, {1279, 639, 639, 0}, {479, 239, 479, 120},
         {{320, 119, kMargin}, {0, 120, kPicture}, {639, 359, kPicture}, {320, 360, kMargin}}},
    };
    for (const auto& c : cases) {
        const Built b = build(*pictureElement(c.width, c.height));
        ASSERT_EQ(b.error, "");
        EXPECT_EQ(b.width, 640u);
        EXPECT_EQ(b.height, 480u);
        expectMapping(b.x, c.xMap[0], c.xMap[1], c.xMap[2], c.xMap[3]);
        expectMapping(b.y, c.yMap[0], c.yMap[1], c.yMap[2], c.yMap[3]);
        for (const Probe& p : c.probes)
            EXPECT_EQ(pixelAt(b.bmp, p.x, p.y), p.colour) << c.width << "x" << c.height << " at " << p.x << "," << p.y;
    }
}

TEST(DialogImage, AnEmptyImageIsItsColourScaledUp)
{
    peo::EmptyImage element;
    element.width = 320;
    element.height = 240;
    // 320 x 240 has the display's shape and is doubled to fill it, so no corner may show the
    // margin colour.
    element.color = 0x00FF00;
    element.marginColor = kMargin;
    const Built b = build(element);
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(pixelAt(b.bmp, 0, 0), 0x00FF00);
    EXPECT_EQ(pixelAt(b.bmp, 639, 479), 0x00FF00);
    expectMapping(b.x, 319, 639, 639, 0);
}

TEST(DialogImage, APictureOfFourBitsPerPixelIsShown)
{
    peo::Image element;
    element.decodeAttribute = "Base64";
    // The left half of this picture is red and the right half green, so the two corners probed
    // below also show that the palette was applied and the sides kept their order.
    element.data = peotest::base64(fourBitBmp(640, 480));
    const Built b = build(element);
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(pixelAt(b.bmp, 0, 0), 0xFF0000);
    EXPECT_EQ(pixelAt(b.bmp, 639, 479), 0x00FF00);
}

TEST(DialogImage, Failures)
{
    // Each failing picture starts as a valid one and has only its data or decoding changed, so the
    // expected error comes from that change.
    auto empty = pictureElement(1, 1);
    empty->decodeAttribute = "Base64";
    empty->data = " ";
    auto unreadable = pictureElement(1, 1);
    unreadable->decodeAttribute = "Base64";
    unreadable->data = "aGVsbG8=";
    auto badBase64 = pictureElement(1, 1);
    // The decoding is still Base64 and then zlib; the character is outside the Base64 alphabet, so
    // the first step must fail.
    badBase64->data = "#";
    auto bomb = pictureElement(1, 1);
    // 65 MiB of zeros shrink to a small document; the error must come from decompressing, not from
    // loading a picture.
    bomb->data = peotest::base64(peotest::zlibCompress(std::string(size_t(65) << 20, '\0')));
    peo::EmptyImage zero;
    peo::EmptyImage huge;
    huge.width = 2147483647;
    huge.height = 2147483647;
    peo::EmptyImage negative;
    negative.width = -640;
    negative.height = 480;

    const struct {
        // The table holds plain pointers, so the elements above must live until the loop has
        // ended.
        const peo::ImageBase* element;
        const char* error;
    } cases[] = {
        {empty.get(), "Image: empty image"},
        {unreadable.get(), "Image: cannot load image, unknown image format"},
        {badBase64.get(), "Image: Base64 decoder error"},
        {bomb.get(), "Image: error while decompressing"},
        {&zero, "EmptyImage: cannot create image, invalid argument"},
        {&huge, "EmptyImage: cannot create image, invalid argument"},
        {&negative, "EmptyImage: cannot create image, invalid argument"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build(*c.element).error, c.error);

    // Here the picture is valid and the display size is what fails, so the message carries no
    // element name in front.
    CaptureDeviceInfo hugeDisplay = mockDescription();
    hugeDisplay.displayWidth = 100000;
    hugeDisplay.displayHeight = 100000;
    EXPECT_EQ(build(*pictureElement(2, 2), hugeDisplay).error, "cannot create image, invalid argument");
}

}  // namespace
