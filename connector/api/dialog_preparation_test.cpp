// The preparation of the selected device for the session's dialog before a
// capture: the display image, the buttons and capture area in capture
// coordinates, the OK button and the capture area handed to the device.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "connector/api/capture_dialog.h"
#include "connector/api/testing/dialog_test_support.h"
#include "connector/dialogs/peo/testing/peo_test_support.h"

namespace {

// Runs prepareDialog against a recording device and checks both of its outputs: the layout it
// fills in and the calls the device received. A test sets a document with setDialog, calls prepare
// with a rotation, then compares coordinates, pictures and the answer text. The layout starts
// afresh with each prepare, while the device's records pile up until the server object is
// replaced, so some checks index into earlier calls.
const char kButtons[] =
    "<Button Left=\"100\" Top=\"400\" Right=\"200\" Bottom=\"450\" Action=\"OKAction\"/>"
    "<Button Left=\"0\" Top=\"0\" Right=\"10\" Bottom=\"10\" Action=\"CancelAction\"/>";

class DialogPreparation : public testing::Test {
protected:
    // Sets the session's document to a dialog of the picture and body.
    void setDialog(const std::string& image, const std::string& body)
    {
        // Image and body are pasted in as they stand, so both must be well-formed XML fragments.
        const std::string document = "<PadEntryOptions><Dialog>" + image + body + "</Dialog></PadEntryOptions>";
        auto options = std::make_unique<peo::PadEntryOptions>();
        // A failed parse ends only this helper, not the calling test, and leaves the session's
        // previous document in place.
        ASSERT_TRUE(options->parse(document.data(), static_cast<int>(document.size()))) << options->getErrorText();
        s->server.padEntryOptions = std::move(options);
    }
    std::string prepare(int rotate)
    {
        // Without the reset, buttons of an earlier preparation could still be in the layout and
        // hide a missing result.
        layout = CaptureLayout();
        const CaptureDeviceInfo info = *s->device->info();
        // A null answer means no error and reads "(none)"; it is also what comes back when there
        // was nothing to prepare.
        return answerText(prepareDialog(s->server, *s->device, info, rotate, &layout));
    }

    // Held by pointer so that a test can swap in a server whose device has another description.
    std::unique_ptr<DialogServer> s = std::make_unique<DialogServer>();
    CaptureLayout layout;
};

const char kDisplaySized[] = "<EmptyImage Width=\"640\" Height=\"480\" Color=\"#00FF00\"/>";

TEST_F(DialogPreparation, ButtonsMapOntoTheCaptureCoordinates)
{
    setDialog(kDisplaySized, kButtons);
    EXPECT_EQ(prepare(0), "(none)");
    ASSERT_EQ(layout.buttons.size(), 2u);
    const ButtonArea& ok = layout.buttons[0];
    EXPECT_EQ(ok.action, "OKAction");
    // Last coordinate maps to last coordinate, rounded down: 100 * 1279 / 639 = 200 and 450 * 959
    // / 479 = 900.
    EXPECT_EQ(std::vector<int>({ok.left, ok.top, ok.right, ok.bottom}), std::vector<int>({200, 800, 400, 900}));
    EXPECT_EQ(layout.buttons[1].action, "CancelAction");
    // The device gets the centre of the OK button, (200 + 400) / 2 = 300 and (800 + 900) / 2 =
    // 850, and nothing for the cancel button.
    EXPECT_EQ(s->device->okButtons, std::vector<std::vector<int>>({{300, 850}}));
    EXPECT_FALSE(layout.hasCaptureArea);
    EXPECT_TRUE(s->device->captureAreas.empty());
    ASSERT_EQ(s->device->shown.size(), 1u);
    EXPECT_EQ(s->device->shown[0].width, 640u);
    EXPECT_EQ(s->device->shown[0].height, 480u);
    EXPECT_FALSE(s->device->shown[0].standalone);
    EXPECT_EQ(pixelAt(s->device->shown[0].bmp, 320, 240), 0x00FF00);
}

TEST_F(DialogPreparation, TheCaptureAreaIsGivenInThousandthsMirroredWhenRotated)
{
    setDialog(kDisplaySized, "<Capture><Area Left=\"0\" Top=\"0\" Right=\"639\" Bottom=\"479\"/></Capture>");
    EXPECT_EQ(prepare(0), "(none)");
    EXPECT_EQ(prepare(180), "(none)");
    // An area that fills the display is its own mirror image, so both calls agree; the smaller
    // area below is what shows the mirroring.
    EXPECT_EQ(s->device->captureAreas, std::vector<std::vector<int>>({{0, 0, 1000, 1000}, {0, 0, 1000, 1000}}));
    EXPECT_TRUE(layout.hasCaptureArea);
    EXPECT_EQ(std::vector<int>({layout.captureArea.left, layout.captureArea.top, layout.captureArea.right,
                                layout.captureArea.bottom}),
              std::vector<int>({0, 0, 1279, 959}));

    setDialog(kDisplaySized, "<Capture><Area Left=\"64\" Top=\"0\" Right=\"320\" Bottom=\"240\"/></Capture>");
    EXPECT_EQ(prepare(0), "(none)");
    EXPECT_EQ(prepare(180), "(none)");
    // 64 * 1000 / 639, 0, 320 * 1000 / 639, 240 * 1000 / 479; mirrored from 1000.
    EXPECT_EQ(s->device->captureAreas[2], std::vector<int>({100, 0, 500, 501}));
    // Mirroring swaps the sides: the new left is 1000 - 500, the new right 1000 - 100, the new top
    // 1000 - 501 and the new bottom 1000 - 0.
    EXPECT_EQ(s->device->captureAreas[3], std::vector<int>({500, 499, 900, 1000}));
}

TEST_F(DialogPreparation, ARotatedDialogShowsItsPictureTurned)
{
    // The picture is red on the left and green on the right and fills the display, so a half turn
    // swaps the colours of the two corners.
    setDialog("<Image Decode=\"Base64\">" + peotest::base64(fourBitBmp(640, 480)) + "</Image>", kButtons);
    EXPECT_EQ(prepare(180), "(none)");
    ASSERT_EQ(s->device->shown.size(), 1u);
    EXPECT_EQ(pixelAt(s->device->shown[0].bmp, 0, 0), 0x00FF00);
    EXPECT_EQ(pixelAt(s->device->shown[0].bmp, 639, 479), 0xFF0000);
    // Buttons are not mirrored: the listener mirrors the samples instead.
    EXPECT_EQ(layout.buttons[0].left, 200);
}

TEST_F(DialogPreparation, WithoutADocumentOrACaptureSizeNothingIsPrepared)
{
    // No document has been set yet, so prepareDialog returns before it touches the device.
    EXPECT_EQ(prepare(0), "(none)");
    EXPECT_TRUE(layout.buttons.empty());
    EXPECT_TRUE(s->device->shown.empty());

    CaptureDeviceInfo noCapture = mockDescription();
    // One missing capture dimension is enough to stop the preparation, even with a valid dialog,
    // and it counts as no error.
    noCapture.captureWidth = 0;
    s = std::make_unique<DialogServer>(noCapture);
    // The document belongs to the server, so it has to be set again after the server was replaced.
    setDialog(kDisplaySized, kButtons);
    EXPECT_EQ(prepare(0), "(none)");
    EXPECT_TRUE(layout.buttons.empty());
    EXPECT_TRUE(s->device->okButtons.empty());
    EXPECT_TRUE(s->device->shown.empty());
}

TEST_F(DialogPreparation, ADeviceWithoutDisplayGetsNoImageAndNoButtons)
{
    CaptureDeviceInfo noDisplay = mockDescription();
    // Unlike a missing capture size, this skips only the drawing: the buttons are still passed to
    // mapDialog, which must drop them as there is no display to map from.
    noDisplay.displayWidth = 0;
    s = std::make_unique<DialogServer>(noDisplay);
    setDialog(kDisplaySized, kButtons);
    EXPECT_EQ(prepare(0), "(none)");
    EXPECT_TRUE(layout.buttons.empty());
    EXPECT_TRUE(s->device->okButtons.empty());
    EXPECT_TRUE(s->device->shown.empty());
}

TEST_F(DialogPreparation, FailuresAnswerError5)
{
    // The picture is drawn before the buttons are mapped, so this failure must leave the device
    // without an OK button; the same text goes to the log and into the answer.
    setDialog("<EmptyImage Width=\"0\" Height=\"480\"/>", kButtons);
    EXPECT_EQ(prepare(0), "{\"error\":{\"code\":5,\"message\":\"EmptyImage: cannot create image, invalid argument\"}}");
    EXPECT_NE(s->logger.lines().find("EmptyImage: cannot create image, invalid argument"), std::string::npos);
    EXPECT_TRUE(s->device->okButtons.empty());

    // A refused image comes after the OK button was set.
    setDialog(kDisplaySized, kButtons);
    s->device->refuseImages = true;
    EXPECT_EQ(prepare(0), "{\"error\":{\"code\":5,\"message\":\"device refused\"}}");
    // The one entry stems from the second preparation, as the first added none.
    EXPECT_EQ(s->device->okButtons.size(), 1u);
}

TEST_F(DialogPreparation, ExtremeCoordinatesDoNotWrap)
{
    // The picture is scaled by 2 to the display and by about 2 again to the capture size, so the
    // extreme values leave the int range and must stop at its limits.
    setDialog("<EmptyImage Width=\"320\" Height=\"240\"/>",
              "<Button Left=\"-2147483648\" Top=\"-2147483648\" Right=\"2147483647\" Bottom=\"2147483647\" "
              "Action=\"OKAction\"/>");
    EXPECT_EQ(prepare(0), "(none)");
    ASSERT_EQ(layout.buttons.size(), 1u);
    const ButtonArea& b = layout.buttons[0];
    EXPECT_EQ(std::vector<int>({b.left, b.top, b.right, b.bottom}),
              std::vector<int>({INT_MIN, INT_MIN, INT_MAX, INT_MAX}));
}

}  // namespace
