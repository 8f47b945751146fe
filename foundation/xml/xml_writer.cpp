/*
 * Writes XML piece by piece to an OutputStream, escaping and encoding as it goes. A start tag is
 * left open until content, a further element or its end arrives, so that attributes can be added
 * and an element without content can end in the short form. mStack holds the open elements, mTag
 * says whether a ">" is still due, and mLine decides whether a line break or indentation is
 * needed. The public methods settle these first; their output then passes through writeRaw or
 * writeUnits to writeBytes, the one place that calls the target.
 */
#include "foundation/xml/xml_writer.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "foundation/base/exception.h"
#include "foundation/text/unicode_string16.h"
#include "foundation/text/utf16.h"
#include "foundation/text/utf8.h"

namespace de::quorvel::nubex {

namespace {

// A byte goes out as it is only if both its context table (attribute or text) and its encoding
// table hold true. Entries not set in the constructor stay false, so control characters, line feed
// and tab included, and 0x7F are escaped everywhere.
struct Tables {
    bool attribute[256] = {};
    bool text[256] = {};
    bool latin1[256] = {};
    bool utf8[256] = {};
    bool ascii[256] = {};

    Tables()
    {
        for (int c = 0x20; c <= 0x7E; ++c) {
            attribute[c] = c != '"' && c != '&' && c != '<';
            text[c] = c != '&' && c != '<' && c != '>';
            latin1[c] = utf8[c] = ascii[c] = true;
        }
        // UTF-8 lets all these bytes pass, so a multi-byte sequence is never broken up. Latin-1
        // escapes 0x80 to 0x9F, the C1 controls, and ASCII escapes the whole range.
        for (int c = 0x80; c <= 0xFF; ++c) {
            attribute[c] = text[c] = utf8[c] = true;
            latin1[c] = c >= 0xA0;
        }
    }
};

const Tables& tables()
{
    static const Tables instance;
    return instance;
}

// XML 1.0 (fifth edition) NameStartChar and NameChar.
bool isNameStart(char32_t c)
{
    // The colon is an ordinary name character here, so prefixes are not checked in any way. The
    // ranges leave out the surrogates.
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c)
{
    return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

[[noreturn]] void invalidName()
{
    throw InvalidArgument("invalid XML name");
}

// Indexed by newline mode: bit 0 stands for "\r" and bit 1 for "\n".
const char kNewlines[4][3] = {"", "\r", "\n", "\r\n"};

}  // namespace

const XmlWriter::CharTable& XmlWriter::attributeChars()
{
    return tables().attribute;
}

const XmlWriter::CharTable& XmlWriter::textChars()
{
    return tables().text;
}

XmlWriter* XmlWriter::create(OutputStream* target, int encoding, int newlineMode, int indentWidth)
{
    // newlineMode is not checked, because the constructor keeps only its two low bits: 6 acts as
    // 2.
    if (target == nullptr || encoding < kLatin1 || encoding > kAscii || indentWidth < 0)
        throw InvalidArgument("XmlWriter::create(): invalid argument");
    return new XmlWriter(target, encoding, newlineMode, indentWidth);
}

XmlWriter::XmlWriter(OutputStream* target, int encoding, int newlineMode, int indentWidth)
    : mTarget(target), mEncoding(encoding), mNewlineMode(newlineMode & 3), mIndentWidth(indentWidth)
{
    // The root entry keeps mStack.back() valid when no element is open. Being pretty, it puts each
    // top-level element on a line of its own.
    mStack.emplace_back(true, std::string());
    switch (encoding) {
    case kLatin1:
        mEncodingChars = tables().latin1;
        break;
    case kUtf8:
        mEncodingChars = tables().utf8;
        break;
    case kAscii:
        mEncodingChars = tables().ascii;
        break;
    default:
        // UTF-16 is left. The null pointer marks it for the other methods: output is in 16-bit
        // units and has no byte table.
        mEncodingChars = nullptr;
    }
}

void XmlWriter::destroy(XmlWriter* writer)
{
    if (writer == nullptr)
        return;
    try {
        // May still write to the target, which therefore has to outlive the writer.
        writer->closeStartTag();
    } catch (const std::exception&) {
        // The target failed before; the caller has its error.
    }
    delete writer;
}

void XmlWriter::writeBytes(const char* bytes, size_t length)
{
    if (length > static_cast<size_t>(INT_MAX))
        throw Overflow("XmlWriter: text too long");
    if (length != 0)
        mTarget->write(bytes, static_cast<int>(length));
}

void XmlWriter::writeUnits(const char16_t* units, size_t count)
{
    std::string bytes;
    bytes.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        // U+4E2D gives the bytes 2D 4E for little endian and 4E 2D for big endian.
        const char low = static_cast<char>(units[i] & 0xFF), high = static_cast<char>(units[i] >> 8);
        bytes.push_back(mEncoding == kUtf16Le ? low : high);
        bytes.push_back(mEncoding == kUtf16Le ? high : low);
    }
    writeBytes(bytes.data(), bytes.size());
}

void XmlWriter::writeRaw(const char* text, size_t length)
{
    // Outside UTF-16 the bytes are copied unchanged, so the caller must pass them in the output
    // encoding already. For UTF-16 they are read as UTF-8.
    if (mEncodingChars != nullptr) {
        writeBytes(text, length);
        return;
    }
    UnicodeString16 units;
    units.assignUtf8(text, length);
    writeUnits(units.getString(), units.getLength());
}

void XmlWriter::writeEscape(char32_t code)
{
    switch (code) {
    case '"':
        writeRaw("&quot;", 6);
        return;
    case '&':
        writeRaw("&amp;", 5);
        return;
    case '<':
        writeRaw("&lt;", 4);
        return;
    case '>':
        writeRaw("&gt;", 4);
        return;
    default: {
        char text[16];
        // At least two hex digits: a line feed becomes "&#x0a;", U+1F600 becomes "&#x1f600;".
        const int length = std::snprintf(text, sizeof text, "&#x%.2x;", static_cast<unsigned>(code));
        writeRaw(text, static_cast<size_t>(length));
    }
    }
}

bool XmlWriter::allowed(char32_t code, const CharTable& context) const
{
    // The tables end at 0xFF. Above that the context forbids nothing, and only UTF-8 and UTF-16
    // can hold the character.
    if (code > 0xFF)
        return mEncoding == kUtf8 || mEncodingChars == nullptr;
    return context[code] && (mEncodingChars == nullptr || mEncodingChars[code]);
}

void XmlWriter::writeChars(const char* bytes, size_t length, const CharTable& context)
{
    if (mEncodingChars == nullptr)
        throw Exception("XmlWriter::writeChars(): must not be called for UTF-16");
    // Allowed bytes are gathered into runs and written at once: "a<b" takes three writes, "a",
    // "&lt;" and "b".
    size_t runStart = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (context[byte] && mEncodingChars[byte])
            continue;
        writeRaw(bytes + runStart, i - runStart);
        writeEscape(byte);
        runStart = i + 1;
    }
    writeRaw(bytes + runStart, length - runStart);
}

void XmlWriter::writeEscaped(const char* bytes, size_t length, int inputEncoding, int conversionEncoding,
                             const CharTable& context)
{
    // ASCII bytes are the same in Latin-1, UTF-8 and ASCII, so such input needs no conversion for
    // these outputs.
    bool ascii = true;
    for (size_t i = 0; i < length && ascii; ++i)
        ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
    if (inputEncoding == mEncoding || (mEncodingChars != nullptr && ascii)) {
        writeChars(bytes, length, context);
        return;
    }
    const UnicodeString16 text(conversionEncoding, bytes, length);
    const char16_t* units = text.getString();
    const size_t count = text.getLength();
    if (mEncoding == kLatin1 || mEncoding == kAscii) {
        std::string out;
        for (size_t i = 0; i < count; ++i) {
            if (allowed(units[i], context)) {
                out.push_back(static_cast<char>(units[i]));
                continue;
            }
            writeRaw(out);
            out.clear();
            // A surrogate pair is one character and one reference.
            char32_t code = units[i];
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The ++i consumes the trail
            // unit.
            if (isLeadSurrogate(code) && i + 1 < count && isTrailSurrogate(units[i + 1]))
                code = 0x10000 + ((code & 0x3FF) << 10) + (units[++i] & 0x3FF);
            writeEscape(code);
        }
        writeRaw(out);
        return;
    }
    size_t runStart = 0;
    auto writeRun = [&](size_t end) {
        if (end == runStart)
            return;
        if (mEncoding == kUtf8)
            writeRaw(UnicodeString16(units + runStart, end - runStart).asUtf8());
        else
            writeUnits(units + runStart, end - runStart);
    };
    for (size_t i = 0; i < count; ++i) {
        // Units above 0xFF are allowed for both encodings left here, so a surrogate pair stays
        // together within one run and only single units up to 0xFF are escaped.
        if (allowed(units[i], context))
            continue;
        writeRun(i);
        writeEscape(units[i]);
        runStart = i + 1;
    }
    writeRun(count);
}

std::string XmlWriter::checkedName(const char* name) const
{
    const size_t length = std::strlen(name);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    const unsigned char* end = p + length;
    bool first = true;
    while (p != end) {
        char32_t code = 0;
        if (decodeUtf8(&p, end, &code) != Utf8Status::ok || !(first ? isNameStart(code) : isNameChar(code)))
            invalidName();
        // Names have no escaped form, so a character the encoding lacks is an error and not a
        // reference.
        if ((mEncoding == kAscii && code > 0x7F) || (mEncoding == kLatin1 && code > 0xFF))
            invalidName();
        first = false;
    }
    // Still true only if the loop never ran, which means an empty name.
    if (first)
        invalidName();
    // ASCII and UTF-8 names are already in the output encoding, and writeRaw converts from UTF-8
    // for UTF-16. Only Latin-1 needs a new string: C3 A9 becomes E9.
    if (mEncoding != kLatin1)
        return std::string(name, length);
    std::string latin1;
    UnicodeString16(UnicodeString16::kUtf8, name, length).asOctets(latin1, UnicodeString16::kLatin1, -1);
    return latin1;
}

void XmlWriter::closeStartTag()
{
    if (mTag != Tag::open)
        return;
    // Changed before the write, so that destroy() does not try the same ">" again if the target
    // throws.
    mTag = Tag::closed;
    mLine = Line::afterMarkup;
    writeRaw(">", 1);
}

void XmlWriter::newLine()
{
    // Repeated calls give one break only, and as this is also the initial state, the output does
    // not begin with an empty line.
    if (mLine == Line::start)
        return;
    mLine = Line::start;
    writeRaw(kNewlines[mNewlineMode], std::strlen(kNewlines[mNewlineMode]));
}

void XmlWriter::indent(int adjustment)
{
    if (mLine != Line::start)
        return;
    mLine = Line::indented;
    if (mIndentWidth == 0 || mNewlineMode == 0)
        return;
    // The root entry does not count as a level. With one element open its content is at level 1;
    // its end tag, still on the stack but called with -1, is at level 0.
    const long level = adjustment + static_cast<long>(mStack.size()) - 1;
    static const char kSpaces[] = "                ";  // 16
    for (long spaces = level > 0 ? level * mIndentWidth : 0; spaces > 0; spaces -= 16)
        writeRaw(kSpaces, static_cast<size_t>(spaces < 16 ? spaces : 16));
}

void XmlWriter::startElement(const char* name, bool pretty)
{
    const std::string checked = checkedName(name);
    closeStartTag();
    // Here the back of the stack is the parent, whose flag places this tag; the element's own flag
    // is for its content.
    if (mStack.back().first) {
        newLine();
        indent(0);
    }
    mTag = Tag::open;
    mLine = Line::afterMarkup;
    mStack.emplace_back(pretty, checked);
    writeRaw("<", 1);
    writeRaw(checked);
}

void XmlWriter::writeAttribute(const char* name, const char* value, size_t length, int inputEncoding,
                               int conversionEncoding)
{
    const std::string checked = checkedName(name);
    writeRaw(" ", 1);
    writeRaw(checked);
    writeRaw("=\"", 2);
    writeEscaped(value, length, inputEncoding, conversionEncoding, attributeChars());
    writeRaw("\"", 1);
}

void XmlWriter::writeAttribute(const char* name, const char* value)
{
    writeAttribute(name, value, std::strlen(value), kUtf8, UnicodeString16::kUtf8);
}

void XmlWriter::writeText(const char* bytes, size_t length, int inputEncoding, int conversionEncoding)
{
    closeStartTag();
    // Text right after text continues on the same line, so "x" and "y" give "xy".
    if (mStack.back().first && mLine != Line::afterText) {
        newLine();
        indent(0);
    }
    writeEscaped(bytes, length, inputEncoding, conversionEncoding, textChars());
    mLine = Line::afterText;
}

void XmlWriter::writeText(const std::string& utf8)
{
    writeText(utf8.data(), utf8.size(), kUtf8, UnicodeString16::kUtf8);
}

bool XmlWriter::endElement(bool emptyTag)
{
    if (mStack.size() < 2)
        return false;
    // An open tag means no content has come. Even an empty writeText() closes it and so rules out
    // the short form.
    if (emptyTag && mTag == Tag::open) {
        mTag = Tag::closedEmpty;
        writeRaw("/>", 2);
    } else {
        closeStartTag();
        if (mStack.back().first) {
            newLine();
            indent(-1);
        }
        writeRaw("</", 2);
        writeRaw(mStack.back().second);
        writeRaw(">", 1);
    }
    mLine = Line::afterMarkup;
    mStack.pop_back();
    // Now the parent's flag counts; for the outermost element that is the root entry, which ends
    // the output with a line break.
    if (mStack.back().first)
        newLine();
    return true;
}

}  // namespace de::quorvel::nubex
