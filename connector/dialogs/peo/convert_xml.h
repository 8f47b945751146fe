#pragma once
// Conversion of an XML document (in practice a PadEntryOptions document)
// into JSON that keeps every element, attribute and text run in document
// order. An element becomes {name: [attributes..., content...]}: one
// {attribute: value} object per attribute, then the text runs (blanks cut
// from both ends, empty runs left out) and child elements in their order.
// Optionally the pictures of Image elements are converted to PNG, given as
// one line of Base64 with the Decode value "Base64".
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/json/json_value.h"
#include "foundation/xml/xml_parser.h"

// The converter's own refusals.
class ConvertXmlError : public std::runtime_error {
public:
    explicit ConvertXmlError(const std::string& message) : std::runtime_error(message) {}
};

// The document as JSON, owned by the caller, or null with the error text.
de::quorvel::nubex::JsonValue* convertXmlToJson(const char* document, int length, bool convertImages,
                                                std::string* errorText);

// The replacement of an Image's text: its picture decoded, loaded and saved
// as PNG in one line of Base64; empty when the text decodes to no bytes.
// Throws std::runtime_error when it cannot.
std::string convertImageData(const std::string& text, const std::string& decode);

// The parser of one element; a nested parser for each child element.
class ConvertXmlParser : public de::quorvel::nubex::XmlParser {
public:
    // The top-level parser, which takes any document element.
    explicit ConvertXmlParser(bool convertImages);
    // A nested parser for the element name under parent.
    ConvertXmlParser(ConvertXmlParser* parent, const char* name);

    void startElement(const char* name, const char** attributes) override;
    void characterData(const char* text, int length) override;
    void endElement(const char* name) override;

    // Ends the current text run: appends it, trimmed, to the element's array.
    void flushText();

    // The element's JSON, handed over to the caller; null before its start.
    de::quorvel::nubex::JsonValue* releaseResult() { return mResult.release(); }

private:
    ConvertXmlParser* mParentParser;
    bool mConvertImages;
    std::string mElementName;  // empty for the top-level parser
    bool mStarted = false;
    std::unique_ptr<de::quorvel::nubex::JsonValue> mResult;
    de::quorvel::nubex::JsonValue* mArray = nullptr;  // inside mResult
    std::string mDecode;  // the Image's Decode attribute as given
    std::string mText;    // collected since the last flush
};
