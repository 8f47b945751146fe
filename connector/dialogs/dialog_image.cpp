/*
 * Loads a dialog's picture, or makes a plain one, and composes it onto a canvas of the display's
 * size. buildDialogImage gets the source from loadSource, works out the fitted size, rescales,
 * converts and pastes, then passes the same numbers to fillMapping, so that the mappings describe
 * where the pixels really went. Errors travel as text, and the mappings are written only after the
 * last step that can fail.
 */
#include "connector/dialogs/dialog_image.h"

#include "foundation/base/format_to_memory.h"

using de::quorvel::nubex::formatString;
using de::quorvel::nubex::Image;

namespace {

constexpr int kBitsPerPixel = 24;
constexpr int kBicubic = 3;
constexpr int kCopy = 0;
constexpr unsigned kMapColours = 2;

// The dialog's picture before scaling.
std::string loadSource(const peo::ImageBase& element, Image& source)
{
    if (const auto* picture = dynamic_cast<const peo::Image*>(&element)) {
        std::string bytes;
        std::string errorText;
        if (!picture->decode(&bytes, &errorText))
            return errorText;
        if (bytes.empty())
            return "Image: empty image";
        if (!source.load(bytes.data(), bytes.size()))
            return formatString("Image: cannot load image, %s", source.getErrorText());
        return std::string();
    }
    // A reference cast throws std::bad_cast if the element is neither kind, where the pointer cast
    // above gives null.
    const auto& empty = dynamic_cast<const peo::EmptyImage&>(element);
    if (!source.allocate(empty.width, empty.height, kBitsPerPixel, empty.color))
        return formatString("EmptyImage: cannot create image, %s", source.getErrorText());
    return std::string();
}

// Stores highest indices instead of sizes, so that the last pixel maps onto the last: 640 scaled
// to 1280 gives 639 and 1279, and pixel 639 lands on 639 * 1279 / 639 = 1279 plus the offset.
// captureMax is not touched here.
void fillMapping(AxisMapping& map, int source, int scaled, int display, int offset)
{
    map.sourceMax = source - 1;
    map.scaledMax = scaled - 1;
    map.displayMax = display - 1;
    map.offset = offset;
}

}  // namespace

std::string buildDialogImage(const peo::ImageBase& element, const CaptureDeviceInfo& info, Image& target,
                             AxisMapping& xMap, AxisMapping& yMap)
{
    Image source;
    std::string error = loadSource(element, source);
    if (!error.empty())
        return error;
    if (target.getWidth() == 0 &&
        !target.allocate(info.displayWidth, info.displayHeight, kBitsPerPixel, element.marginColor))
        return formatString("cannot create image, %s", target.getErrorText());

    // Read before rescale changes the source, because the mappings need the original size.
    const int w = static_cast<int>(source.getWidth());
    const int h = static_cast<int>(source.getHeight());
    if (w == 0 || h == 0)
        return "empty image";
    const int W = static_cast<int>(target.getWidth());
    const int H = static_cast<int>(target.getHeight());
    if (W == 0 || H == 0)
        return "no display size";

    // Fit the picture into the display, keeping its aspect ratio.
    const double a = static_cast<double>(w) / h;
    // A 400x300 picture on an 800x480 display has a = 1.33 and A = 1.67, so the height is filled:
    // nw = 640, nh = 480, x = (800 - 640) / 2 = 80 and y = 0.
    const double A = static_cast<double>(W) / H;
    int nw = W;
    int nh = H;
    if (A > a)
        nw = static_cast<int>(H * a + 0.5);
    else if (a > A)
        nh = static_cast<int>(W / a + 0.5);
    if ((nw != w || nh != h) && !source.rescale(nw, nh, kBicubic))
        return formatString("cannot resize image, %s", source.getErrorText());

    // Centred: bars of the margin colour left and right, or above and below.
    // Pasting takes 1, 8, 24 and 32 bits per pixel; pictures of 4 or 16 bits
    // (small-palette PNG and BMP files) are made true colour first, which
    // changes no colour of the others.
    const int x = A > a ? (W - nw) / 2 : 0;
    const int y = A > a ? 0 : (H - nh) / 2;
    if (!source.convertTo(kBitsPerPixel))
        return formatString("cannot paste image, %s", source.getErrorText());
    if (!target.paste(x, y, source, kCopy, kMapColours))
        return formatString("cannot paste image, %s", target.getErrorText());

    fillMapping(xMap, w, nw, W, x);
    fillMapping(yMap, h, nh, H, y);
    return std::string();
}
