// The parsers of the elements without children: Image, EmptyImage, Area and
// Button.
#include <iterator>

#include "connector/dialogs/peo/pad_entry_options_parsers.h"

namespace peo {

// The first start event is the leaf's own element; once started, a further one can only be a child
// and is refused by name. The subclass supplies the attribute table through readOwnAttributes.
void LeafParser::startElement(const char* name, const char** attributes)
{
    if (started())
        throwUnknownElement(name);
    expectElement(name);
    readOwnAttributes(attributes);
}

ImageParser::ImageParser(XmlParser* parent, Image* image) : LeafParser(parent, "Image"), mImage(image) {}

void ImageParser::characterData(const char* text, int length)
{
    // Appends rather than assigns because expat may deliver the text of one element in several
    // pieces, for instance around a CDATA section. The text is not zero-terminated, so the length
    // is needed.
    mImage->data.append(text, static_cast<size_t>(length));
}

void ImageParser::readOwnAttributes(const char** attributes)
{
    AttributeField fields[] = {
        AttributeField::text("Decode", &mImage->decodeAttribute, true),
        AttributeField::color("MarginColor", &mImage->marginColor),
    };
    readAttributes(attributes, fields, std::size(fields));
    const std::string& decode = mImage->decodeAttribute;
    // The comparison is exact, so "base64" is refused. Since only these two values get through,
    // decodeImageData can treat whatever is not "Base64,zlib" as plain Base64.
    if (decode != "Base64" && decode != "Base64,zlib")
        throwXmlError("<%s>: invalid value \"%s\" for Decode attribute\n", elementName(), decode.c_str());
}

EmptyImageParser::EmptyImageParser(XmlParser* parent, EmptyImage* image)
    : LeafParser(parent, "EmptyImage"), mImage(image)
{
}

void EmptyImageParser::readOwnAttributes(const char** attributes)
{
    // The order of the entries decides which missing attribute is named: an EmptyImage without
    // attributes is reported for Width, not Height. The two colours are optional and keep the
    // model's 0xFFFFFF when absent.
    AttributeField fields[] = {
        AttributeField::integer("Width", &mImage->width, true),
        AttributeField::integer("Height", &mImage->height, true),
        AttributeField::color("Color", &mImage->color),
        AttributeField::color("MarginColor", &mImage->marginColor),
    };
    readAttributes(attributes, fields, std::size(fields));
}

AreaParser::AreaParser(XmlParser* parent, Area* area) : LeafParser(parent, "Area"), mArea(area) {}

void AreaParser::readOwnAttributes(const char** attributes)
{
    // All four sides are required and may be negative. When both Left and Bottom are missing, Left
    // is the one reported.
    AttributeField fields[] = {
        AttributeField::integer("Left", &mArea->left, true),
        AttributeField::integer("Top", &mArea->top, true),
        AttributeField::integer("Right", &mArea->right, true),
        AttributeField::integer("Bottom", &mArea->bottom, true),
    };
    readAttributes(attributes, fields, std::size(fields));
}

ButtonParser::ButtonParser(XmlParser* parent, Button* button) : LeafParser(parent, "Button"), mButton(button)
{
}

void ButtonParser::readOwnAttributes(const char** attributes)
{
    // Pen and Mouse may be left out and then stay false. Action comes last, so a Button with only
    // Left is reported for Top before Action is missed.
    AttributeField fields[] = {
        AttributeField::boolean("Pen", &mButton->pen),
        AttributeField::boolean("Mouse", &mButton->mouse),
        AttributeField::integer("Left", &mButton->left, true),
        AttributeField::integer("Top", &mButton->top, true),
        AttributeField::integer("Right", &mButton->right, true),
        AttributeField::integer("Bottom", &mButton->bottom, true),
        AttributeField::text("Action", &mButton->action, true),
    };
    readAttributes(attributes, fields, std::size(fields));
    const std::string& action = mButton->action;
    // Case matters here too: "okaction" is refused, so in an accepted document the action is one
    // of these three strings.
    if (action != "OKAction" && action != "CancelAction" && action != "EraseAction")
        throwXmlError("<%s>: invalid value \"%s\" for Action attribute\n", elementName(), action.c_str());
}

}  // namespace peo
