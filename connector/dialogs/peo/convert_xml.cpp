/*
 * Builds a JSON tree from XML parser events, with one parser object per element. convertXmlToJson
 * holds the top-level parser; a child's start tag creates a nested one, which collects text, hands
 * its finished object to the parent's array at the end tag and deletes itself. Text is flushed
 * before each child and at the end tag, which keeps document order. Refusals are thrown, syntax
 * errors come back as a parser status, and both end as error text with a line number.
 */
#include "connector/dialogs/peo/convert_xml.h"

#include <cstring>
#include <utility>

#include "connector/dialogs/peo/formatted_error.h"
#include "connector/dialogs/peo/pad_entry_options.h"
#include "connector/dialogs/peo/pad_entry_options_xml_base.h"
#include "foundation/base/format_to_memory.h"
#include "foundation/image/image.h"
#include "foundation/stream/base64_encode_output_stream.h"
#include "foundation/stream/string_output_stream.h"

using de::quorvel::nubex::formatString;
using de::quorvel::nubex::JsonValue;

namespace {

template <typename... Arguments>
[[noreturn]] void throwConvertError(const char* format, Arguments... arguments)
{
    peo::throwFormatted<ConvertXmlError>(format, arguments...);
}

// Cuts blanks from both ends, in place (picture texts run to megabytes).
void trimBlanks(std::string& text)
{
    size_t end = text.size();
    while (end > 0 && peo::isBlank(text[end - 1]))
        --end;
    // Cutting the end first leaves less for erase to move. A text of blanks only has end = 0 here,
    // so the second loop does not run.
    text.resize(end);
    size_t begin = 0;
    while (begin < end && peo::isBlank(text[begin]))
        ++begin;
    text.erase(0, begin);
}

// Takes ownership of value at once, so that it is freed if making the object or the key throws.
// The caller owns the result.
JsonValue* newMember(const char* name, JsonValue* value)
{
    std::unique_ptr<JsonValue> owned(value);
    std::unique_ptr<JsonValue> object(JsonValue::newObject());
    JsonValue* key = JsonValue::newString(name);
    object->appendNameAndValue(key, owned.release());
    return object.release();
}

// Frees a block that Image::save returned.
struct SavedImageDeleter {
    void operator()(void* block) const { de::quorvel::nubex::Image::freeMemory(block); }
};

}  // namespace

std::string convertImageData(const std::string& text, const std::string& decode)
{
    std::string bytes;
    std::string errorText;
    if (!peo::decodeImageData(text, decode, &bytes, &errorText))
        throw std::runtime_error(errorText);
    if (bytes.empty())
        return std::string();
    de::quorvel::nubex::Image image;
    if (!image.load(bytes.data(), bytes.size()))
        throwConvertError("cannot load image, %s", image.getErrorText());
    uint64_t size = 0;
    // The block belongs to the image library; the deleter gives it back even if encoding throws.
    std::unique_ptr<void, SavedImageDeleter> png(image.save(3, 0, &size));
    if (!png)
        throwConvertError("cannot save image, %s", image.getErrorText());
    std::string encoded;
    de::quorvel::nubex::StringOutputStream sink(encoded);
    de::quorvel::nubex::Base64EncodeOutputStream encoder(&sink, 0, 0);
    encoder.write(png.get(), static_cast<int>(size));
    encoder.close();
    return encoded;
}

ConvertXmlParser::ConvertXmlParser(bool convertImages) : mParentParser(nullptr), mConvertImages(convertImages)
{
    mWantsCharacterData = true;
    setCharacterHandlers();
}

ConvertXmlParser::ConvertXmlParser(ConvertXmlParser* parent, const char* name)
    : XmlParser(parent), mParentParser(parent), mConvertImages(parent->mConvertImages), mElementName(name)
{
    mWantsCharacterData = true;
    setCharacterHandlers();
}

void ConvertXmlParser::startElement(const char* name, const char** attributes)
{
    // mStarted tells the element's own start tag from a child's. The child's start event has
    // already arrived here, so it is passed on by hand; no pointer is kept, because the nested
    // parser deletes itself in endElement.
    if (mStarted) {
        flushText();
        ConvertXmlParser* nested = new ConvertXmlParser(this, name);
        nested->startElement(name, attributes);
        return;
    }
    if (mParentParser != nullptr && mElementName != name)
        throwConvertError("<%s>: expected <%s>", name, mElementName.c_str());
    mStarted = true;
    std::unique_ptr<JsonValue> array(JsonValue::newArray());
    const bool image = mConvertImages && std::strcmp(name, "Image") == 0;
    for (const char** a = attributes; a[0] != nullptr; a += 2) {
        const char* value = a[1];
        // flushText needs the original filter list to decode the text, while the JSON must name
        // the encoding of the text that replaces it.
        if (image && std::strcmp(a[0], "Decode") == 0) {
            mDecode = value;
            value = "Base64";
        }
        array->appendValue(newMember(a[0], JsonValue::newString(value)));
    }
    // Taken before release() gives the array away; text and children are appended through this
    // pointer while mResult owns the tree.
    mArray = array.get();
    mResult.reset(newMember(name, array.release()));
}

void ConvertXmlParser::characterData(const char* text, int length)
{
    // The parser may deliver one run in several pieces, for instance around entities and line
    // ends, so nothing is trimmed or converted before flushText.
    mText.append(text, static_cast<size_t>(length));
}

void ConvertXmlParser::endElement(const char* name)
{
    if (mParentParser != nullptr && mElementName != name)
        throwConvertError("<%s>: unexpected end tag </%s>", mElementName.c_str(), name);
    flushText();
    if (mParentParser != nullptr) {
        // The parent flushed its own text before creating this parser, so appending now puts the
        // child in its right place.
        mParentParser->mArray->appendValue(mResult.release());
        // Nested parsers come from new in startElement; no member may be used after this. The
        // top-level parser skips this branch and keeps its result for releaseResult.
        delete this;
    }
}

void ConvertXmlParser::flushText()
{
    if (mText.empty())
        return;
    // Emptied before anything else, so that the next run starts fresh even if this one turns out
    // to be blank.
    std::string text;
    text.swap(mText);
    // Only nested parsers have a name: a document element named Image is
    // never converted.
    if (mConvertImages && mElementName == "Image")
        text = convertImageData(text, mDecode);
    trimBlanks(text);
    if (!text.empty())
        mArray->appendValue(JsonValue::newString(std::move(text)));
}

JsonValue* convertXmlToJson(const char* document, int length, bool convertImages, std::string* errorText)
{
    // Declared outside the try block so that the handler can still ask for the line number. On
    // failure the partly built tree in mResult is freed with it.
    ConvertXmlParser parser(convertImages);
    try {
        if (parser.parse(document, length) == XML_STATUS_OK)
            return parser.releaseResult();
        const XML_Error code = XML_GetErrorCode(parser.getParser());
        *errorText = formatString("error %d (%s, line %d)", static_cast<int>(code), XML_ErrorString(code),
                                  static_cast<int>(parser.getLineNumber()));
    } catch (const std::runtime_error& error) {
        *errorText = formatString("%s (line %d)", error.what(), static_cast<int>(parser.getLineNumber()));
    }
    return nullptr;
}
