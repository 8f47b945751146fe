#pragma once
// A streaming XML writer: elements, attributes and text are written as they
// come, escaped for the output encoding, with optional line breaks and
// indentation. No XML declaration is written.
//
// Names of elements and attributes are UTF-8 and must be XML names (XML 1.0,
// fifth edition) that the output encoding can hold; any other name throws
// InvalidArgument "invalid XML name" before anything of it is written.
// Characters of text and attribute values that a context or the encoding does
// not allow are written as "&quot;", "&amp;", "&lt;", "&gt;" or "&#x%.2x;"
// with the character's value; this includes NUL and the other control
// characters, for which XML 1.0 has no form.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base/non_copyable.h"
#include "foundation/stream/output_stream.h"

namespace de::quorvel::nubex {

class XmlWriter : private NonCopyable {
public:
    // Output encodings.
    enum Encoding {
        kLatin1 = 0,   // single bytes; printable ASCII and 0xA0 to 0xFF as they are
        kUtf8 = 1,
        kUtf16Le = 2,
        kUtf16Be = 3,
        kAscii = 4,    // single bytes; only printable ASCII as they are
    };
    // 256 flags: the bytes a context lets through unescaped.
    using CharTable = bool[256];
    static const CharTable& attributeChars();
    static const CharTable& textChars();

    // newlineMode (two low bits): 0 none, 1 "\r", 2 "\n", 3 "\r\n".
    // indentWidth: spaces per level, 0 for none. The target is not owned.
    static XmlWriter* create(OutputStream* target, int encoding, int newlineMode, int indentWidth);
    // Closes a start tag that is still open (">"), then frees the writer;
    // open elements stay open. Errors of the target are not reported here.
    static void destroy(XmlWriter* writer);

    // pretty: the element's content goes on lines of its own, indented.
    void startElement(const char* name, bool pretty);
    // Right after startElement. value: length bytes in inputEncoding (an
    // output encoding number); when they must be converted they are read as
    // conversionEncoding (a UnicodeString16 encoding number).
    void writeAttribute(const char* name, const char* value, size_t length, int inputEncoding,
                        int conversionEncoding);
    // A zero-terminated UTF-8 value.
    void writeAttribute(const char* name, const char* value);
    void writeText(const char* bytes, size_t length, int inputEncoding, int conversionEncoding);
    void writeText(const std::string& utf8);
    // Ends the innermost element; false when none is open. emptyTag: an
    // element without content ends as "<name/>".
    bool endElement(bool emptyTag = true);
    // Bytes escaped for a context table; not for UTF-16 output (Exception).
    void writeChars(const char* bytes, size_t length, const CharTable& context);

private:
    enum class Tag { open, closed, closedEmpty };
    enum class Line { start, indented, afterMarkup, afterText };

    XmlWriter(OutputStream* target, int encoding, int newlineMode, int indentWidth);

    void writeBytes(const char* bytes, size_t length);
    // UTF-16 output only.
    void writeUnits(const char16_t* units, size_t count);
    // Writes ASCII or UTF-8 text in the output encoding.
    void writeRaw(const char* text, size_t length);
    void writeRaw(const std::string& text) { writeRaw(text.data(), text.size()); }
    void writeEscape(char32_t code);
    void writeEscaped(const char* bytes, size_t length, int inputEncoding, int conversionEncoding,
                      const CharTable& context);
    // The name as the output encoding holds it; throws for a name that is not
    // an XML name or that the encoding cannot hold.
    std::string checkedName(const char* name) const;
    bool allowed(char32_t code, const CharTable& context) const;
    void closeStartTag();
    void newLine();
    void indent(int adjustment);

    OutputStream* mTarget;
    int mEncoding;
    int mNewlineMode;
    int mIndentWidth;
    Tag mTag = Tag::closed;
    Line mLine = Line::start;
    std::vector<std::pair<bool, std::string>> mStack;  // {pretty, name}, a root entry first
    const bool* mEncodingChars;                         // null for UTF-16
};

}  // namespace de::quorvel::nubex
