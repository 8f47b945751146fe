// Display images of the driver object: the idle and capture images it keeps,
// and an image shown at once.
#include "paddriver/api/wtv_wintab.h"

#include "utility/lprintf.h"

namespace {

// Keeps the idle and capture images for later, or puts an image on the pad at once. Both entry
// points meet in one check of length, width and height against the LCD size, so a refused image
// leaves the stored ones as they were. Only the image shown at once needs a pad that answers.
const char* const kFunction = "WTVWintab::CWTUSetBackgroundImage";

}  // namespace

int WTVWintab::CWTUSetBackground(int type, const void* data, int left, int right, int top, int bottom)
{
    lprintf(4, "%s:%s(%p, %d, %d, %d, %d)\n", "Tolvane", "WTVWintab::CWTUSetBackground", data, left, right, top,
            bottom);
    // Multiplies before dividing, and in 64 bits: 800 by 480 gives 384000 pixels, 48000 bytes.
    const int64_t length = int64_t{right - left} * (bottom - top) / 8;
    return CWTUSetBackgroundImage(type, data, static_cast<int>(length), left, right, top, bottom);
}

int WTVWintab::CWTUSetBackgroundImage(int type, const void* data, int length, int left, int right, int top,
                                      int bottom)
{
    lprintf(4, "%s:%s(%d, %p, %d, %d, %d, %d, %d)\n", "Tolvane", kFunction, type, data, length, left, right, top,
            bottom);
    const int64_t width = int64_t{right} - left;
    const int64_t height = int64_t{bottom} - top;
    // A length of 0 passes here and means no image, but the area must still match the LCD. Any
    // other length is held to a lower bound: 800 by 480 needs at least 100 * 480 = 48000 bytes.
    if (length < 0 || (length != 0 && length < width / 8 * height)) {
        lprintf(2, "%s:%s(%p, %d, %d, %d, %d, %d) - parameter error, Len != width * height / 8\n", "Tolvane",
                kFunction, data, length, left, right, top, bottom);
        return 0;
    }
    if (width != mLcdWidth) {
        lprintf(2, "%s:%s(%p, %d, %d, %d, %d, %d) - parameter error, width (%d) != lcd width (%d)\n", "Tolvane",
                kFunction, data, length, left, right, top, bottom, static_cast<int>(width), mLcdWidth);
        return 0;
    }
    if (height != mLcdHeight) {
        lprintf(2, "%s:%s(%p, %d, %d, %d, %d, %d) - parameter error, height (%d) != lcd height (%d)\n", "Tolvane",
                kFunction, data, length, left, right, top, bottom, static_cast<int>(height), mLcdHeight);
        return 0;
    }
    std::string image;
    // A null pointer or a length of 0 leaves the text empty, which clears the stored image for
    // types 0 and 1.
    if (data != nullptr && length > 0) {
        image.assign(static_cast<const char*>(data), static_cast<size_t>(length));
    }
    switch (type) {
    case 0:
        mIdleImage = image;
        return 1;
    case 1:
        mCaptureImage = image;
        return 1;
    case 2:
        break;
    default:
        return 0;
    }
    // Shown now: through the open context object, or a temporary one. A pad
    // that does not answer shows nothing and answers 0.
    if (!isInitialized()) {
        return 0;
    }
    // Declared in the function's own scope, so that a temporary object lives until setImage has
    // returned.
    std::unique_ptr<WTavrineDriver> temporary;
    WTavrineDriver* driver = mDriver.get();
    if (driver == nullptr) {
        temporary = makeDriver(&mDefaultContext, 0, kFunction);
        driver = temporary.get();
    }
    if (driver == nullptr || !driver->isValid()) {
        return 0;
    }
    return driver->setImage(image) < 0 ? 0 : 1;
}
