// The parsers of the elements with children: PadEntryOptions, Dialog and
// Capture.
#include <cstring>

#include "connector/dialogs/peo/pad_entry_options_parsers.h"

namespace peo {

namespace {

const char kNamespacePrefix[] = "xmlns:";

// Hands the start event of a sub-element to a new nested parser, which
// belongs to the parser chain from then on.
template <typename Parser, typename Target>
void startNested(de::quorvel::nubex::XmlParser* parent, Target* target, const char* name,
                 const char** attributes)
{
    // The bare pointer has no owner in this function, because a nested parser deletes itself at
    // its element's end tag. A smart pointer here would delete it a second time.
    Parser* nested = new Parser(parent, target);
    // The parent has already consumed this start event, so it is passed on by hand. The nested
    // parser then checks its own name and reads its attributes; without this call it would take
    // its first child for itself.
    nested->startElement(name, attributes);
}

}  // namespace

PadEntryOptionsParser::PadEntryOptionsParser(std::vector<std::unique_ptr<Dialog>>* dialogs)
    : PadEntryOptionsXmlBase("PadEntryOptions"), mDialogs(dialogs)
{
}

// The first call is for the root itself, later ones are for its children. A second Dialog is still
// parsed in full here and is refused only in checkComplete, so that error carries the line of the
// root's end tag.
void PadEntryOptionsParser::startElement(const char* name, const char** attributes)
{
    if (!started()) {
        expectElement(name);
        readNamespaceAttributes(attributes);
        return;
    }
    if (std::strcmp(name, "Dialog") != 0)
        throwUnknownElement(name);
    // The list owns the dialog before any of it is read, and the nested parser fills it through a
    // plain pointer. The object stays in place even if the vector grows, since the vector holds
    // only pointers.
    mDialogs->push_back(std::make_unique<Dialog>());
    startNested<DialogParser>(this, mDialogs->back().get(), name, attributes);
}

// Only namespace declarations and the schema location in the declared
// prefix; their values are not looked at.
void PadEntryOptionsParser::readNamespaceAttributes(const char** attributes)
{
    // Holds the prefix declared last, so the order of attributes matters: after xmlns:a and
    // xmlns:b, only b:noNamespaceSchemaLocation is accepted and a:noNamespaceSchemaLocation is
    // refused.
    std::string prefix;
    for (const char** a = attributes; a[0] != nullptr; a += 2) {
        const char* attribute = a[0];
        // The array's size counts the terminating zero, so this is 7 - 1 = 6.
        const size_t prefixLength = sizeof kNamespacePrefix - 1;
        if (std::strncmp(attribute, kNamespacePrefix, prefixLength) == 0 && attribute[prefixLength] != '\0')
            prefix = attribute + prefixLength;
        else if (prefix + ":noNamespaceSchemaLocation" != attribute)
            throwUnknownAttribute(attribute);
    }
}

void PadEntryOptionsParser::checkComplete()
{
    if (mDialogs->empty())
        throwXmlError("<%s>: missing <%s> element", "PadEntryOptions", "Dialog");
    if (mDialogs->size() > 1)
        throwXmlError("<%s>: too many <%s> elements", "PadEntryOptions", "Dialog");
}

DialogParser::DialogParser(XmlParser* parent, Dialog* dialog)
    : PadEntryOptionsXmlBase(parent, "Dialog"), mDialog(dialog)
{
}

// Keeps the order of the children: one image first, then at most one Capture, then any number of
// Buttons. The three flags record how far the dialog has got.
void DialogParser::startElement(const char* name, const char** attributes)
{
    if (!started()) {
        expectElement(name);
        readAttributes(attributes, nullptr, 0);
        return;
    }
    if (std::strcmp(name, "Image") == 0 || std::strcmp(name, "EmptyImage") == 0) {
        // One flag serves both element names, so an EmptyImage after an Image is refused just like
        // a second Image.
        if (mImageSeen)
            throwNotAllowed(name);
        mImageSeen = true;
        // Only the two image names reach this point, so the first letter is enough to tell them
        // apart.
        if (name[0] == 'I') {
            auto* image = new Image;
            mDialog->image.reset(image);
            startNested<ImageParser>(this, image, name, attributes);
        } else {
            auto* image = new EmptyImage;
            mDialog->image.reset(image);
            startNested<EmptyImageParser>(this, image, name, attributes);
        }
    } else if (std::strcmp(name, "Capture") == 0) {
        if (!mImageSeen || mCaptureSeen || mButtonSeen)
            throwNotAllowed(name);
        mCaptureSeen = true;
        mDialog->capture = std::make_unique<Capture>();
        startNested<CaptureParser>(this, mDialog->capture.get(), name, attributes);
    } else if (std::strcmp(name, "Button") == 0 && mImageSeen) {
        mButtonSeen = true;
        mDialog->buttons.push_back(std::make_unique<Button>());
        startNested<ButtonParser>(this, mDialog->buttons.back().get(), name, attributes);
    } else {
        // A Button before the image lands here as well, and is therefore reported as unknown
        // rather than as not allowed here.
        throwUnknownElement(name);
    }
}

void DialogParser::checkComplete()
{
    if (!mImageSeen)
        throwXmlError("<%s>: missing element <%s> or <%s>", "Dialog", "Image", "EmptyImage");
}

void DialogParser::throwNotAllowed(const char* element) const
{
    throwXmlError("<%s>: element <%s> not allowed here", elementName(), element);
}

CaptureParser::CaptureParser(XmlParser* parent, Capture* capture)
    : PadEntryOptionsXmlBase(parent, "Capture"), mCapture(capture)
{
}

void CaptureParser::startElement(const char* name, const char** attributes)
{
    if (!started()) {
        expectElement(name);
        readAttributes(attributes, nullptr, 0);
        return;
    }
    if (std::strcmp(name, "Area") != 0)
        throwUnknownElement(name);
    // The area pointer doubles as the "seen" flag. A Capture without any Area is accepted and
    // leaves it null.
    if (mCapture->area)
        throwXmlError("<%s>: more than one element <%s>", elementName(), name);
    mCapture->area = std::make_unique<Area>();
    startNested<AreaParser>(this, mCapture->area.get(), name, attributes);
}

}  // namespace peo
