#pragma once
// The PadEntryOptions document: the dialog a page shows on the pad's
// display, read from its XML form. One dialog with a background (a picture
// or a plain colour), optionally the area in which the pen is captured, and
// buttons, each a rectangle of the dialog with an action. Values are kept as
// the document gives them; nothing checks that rectangles are ordered or lie
// on the display.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace peo {

// A refusal of the document by one of the parsers.
class XmlError : public std::runtime_error {
public:
    explicit XmlError(const std::string& message) : std::runtime_error(message) {}
};

class ImageBase {
public:
    virtual ~ImageBase() = default;

    int marginColor = 0xFFFFFF;  // 0xRRGGBB around a picture that does not fill the display
};

// A picture given as encoded text.
class Image : public ImageBase {
public:
    // The picture's bytes according to decode; false with the error text.
    bool decode(std::string* bytes, std::string* errorText) const;

    std::string data;             // the element's character data, unchanged
    std::string decodeAttribute;  // "Base64" or "Base64,zlib"
};

// A plain area of one colour.
class EmptyImage : public ImageBase {
public:
    int width = 0;
    int height = 0;
    int color = 0xFFFFFF;
};

class Area {
public:
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

class Capture {
public:
    std::unique_ptr<Area> area;  // null when the Capture element has no Area
};

class Button {
public:
    bool pen = false;
    bool mouse = false;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    std::string action;  // "OKAction", "CancelAction" or "EraseAction"
};

class Dialog {
public:
    std::unique_ptr<ImageBase> image;              // an Image or an EmptyImage
    std::unique_ptr<Capture> capture;              // null without a Capture element
    std::vector<std::unique_ptr<Button>> buttons;  // in document order
};

class PadEntryOptions {
public:
    // Replaces the dialogs with the document's. False when the document is
    // malformed or breaks the grammar; the error text then says why and
    // where, and the dialogs must not be used.
    bool parse(const char* document, int length);
    const std::string& getErrorText() const { return mErrorText; }

    std::vector<std::unique_ptr<Dialog>> dialogs;

private:
    std::string mErrorText;
};

// Turns an Image's encoded text into the picture's bytes: Base64 (blanks
// skipped), then zlib when decode is exactly "Base64,zlib". False with
// "Image: Base64 decoder error" or "Image: error while decompressing".
bool decodeImageData(const std::string& text, const std::string& decode, std::string* bytes,
                     std::string* errorText);

}  // namespace peo
