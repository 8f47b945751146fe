/*
 * Tests the conversion from JSON to XML and the writer beneath it by comparing exact output
 * strings. The converter tests send each JSON text through tokenizer, parser and jsonToXml, and on
 * failure also check what had been written by then. The writer tests call XmlWriter directly for
 * what the converter tests leave out: other encodings, other layouts, and misuse.
 */
#include "foundation/xml/xml_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/base/const_octets.h"
#include "foundation/base/exception.h"
#include "foundation/json/json_parser.h"
#include "foundation/json/json_tokenizer.h"
#include "foundation/json/json_value.h"
#include "foundation/stream/memory_input_stream.h"
#include "foundation/stream/string_output_stream.h"
#include "foundation/xml/json_to_xml.h"

namespace de::quorvel::nubex {
namespace {

struct Conversion {
    bool ok;
    std::string output;
    std::string error;
};

Conversion convert(const std::string& json)
{
    MemoryInputStream input{ConstOctets(json)};
    JsonTokenizer tokenizer(input, 0);
    tokenizer.nextToken();
    JsonParser parser(tokenizer, 0);
    const std::unique_ptr<JsonValue> value(parser.parse(true));
    Conversion result;
    // Writes into result.output directly, so whatever came before an error is still there to
    // compare.
    StringOutputStream output(result.output);
    result.ok = jsonToXml(*value, output, &result.error);
    return result;
}

TEST(JsonToXml, WritesElementsAttributesAndTexts)
{
    // An object with a string member becomes an attribute, one with an array member a child
    // element, and a bare string becomes text. So x, the element b and y inside a give three
    // indented lines, while two strings in a row share one.
    const struct {
        const char* json;
        const char* xml;
    } cases[] = {
        {R"({"Dialog":[{"Width":"640"},"OK",{"Image":[]}]})",
         "<Dialog Width=\"640\">\n  OK\n  <Image/>\n</Dialog>\n"},
        {R"({"a":[]})", "<a/>\n"},
        {R"({"a":["x","y"]})", "<a>\n  xy\n</a>\n"},
        {R"({"a":[{"b":"1"},{"c":"2"}]})", "<a b=\"1\" c=\"2\"/>\n"},
        {R"({"a":[{"b":[{"c":["t"]}]}]})", "<a>\n  <b>\n    <c>\n      t\n    </c>\n  </b>\n</a>\n"},
        {R"({"a":["x",{"b":[]},"y"]})", "<a>\n  x\n  <b/>\n  y\n</a>\n"},
        {R"({"a":["l\nt\t&<>\"'"]})", "<a>\n  l&#x0a;t&#x09;&amp;&lt;&gt;\"'\n</a>\n"},
        {R"({"a":[{"v":"\"&<>'\n"}]})", "<a v=\"&quot;&amp;&lt;>'&#x0a;\"/>\n"},
        // Control characters have no XML form; they stay references.
        {R"({"a":["\u0000\u001f"]})", "<a>\n  &#x00;&#x1f;\n</a>\n"},
        {R"({"a":["\u00e9\u4e2d\ud83d\ude00"]})", "<a>\n  \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\n</a>\n"},
        {R"({"ns:a-b.c_1":[{"x:y":"1"}]})", "<ns:a-b.c_1 x:y=\"1\"/>\n"},
        {R"({"\u00e9l\u00e9ment":[]})", "<\xC3\xA9l\xC3\xA9ment/>\n"},
    };
    for (const auto& c : cases) {
        const Conversion result = convert(c.json);
        EXPECT_TRUE(result.ok) << c.json << ": " << result.error;
        EXPECT_EQ(c.xml, result.output) << c.json;
    }
}

TEST(JsonToXml, ErrorsKeepWhatWasWrittenBefore)
{
    // No end tags follow an error. Where the output ends in ">" right after a name or an
    // attribute, the start tag was still open when the error came, and it is closed the way
    // XmlWriter::destroy() does it. Errors found before the first element leave the output empty.
    const struct {
        const char* json;
        const char* error;
        const char* output;
    } cases[] = {
        {R"({"a":["x",{"b":"1"}]})", "attribute after contents", "<a>\n  x"},
        {R"({"a":{}})", "array expected", ""},
        {R"({"a":[1]})", "string or object structure expected", "<a>"},
        {R"({"a":[],"b":[]})", "object structure has wrong number of members", ""},
        {R"({})", "object structure has wrong number of members", ""},
        {R"([{"a":[]}])", "object structure expected", ""},
        {R"({"a":[{"b":[1]}]})", "string or object structure expected", "<a>\n  <b>"},
        {R"({"a":[null]})", "string or object structure expected", "<a>"},
        // Names that are not XML names would make malformed XML.
        {R"({"a b":[]})", "invalid XML name", ""},
        {R"({"<a":[]})", "invalid XML name", ""},
        {R"({"":[]})", "invalid XML name", ""},
        {R"({"1a":[]})", "invalid XML name", ""},
        {R"({"a":[{"b c":"1"}]})", "invalid XML name", "<a>"},
        {R"({"a":[{"x":"1"},{"":"2"}]})", "invalid XML name", "<a x=\"1\">"},
    };
    for (const auto& c : cases) {
        const Conversion result = convert(c.json);
        EXPECT_FALSE(result.ok) << c.json;
        EXPECT_EQ(c.error, result.error) << c.json;
        EXPECT_EQ(c.output, result.output) << c.json;
    }
}

// The writer over a string, with the converter's layout unless given.
struct Written {
    // The order of the members matters: the stream refers to bytes and the writer to the stream.
    // The destructor destroys the writer first, while both still exist.
    std::string bytes;
    StringOutputStream stream{bytes};
    XmlWriter* writer;
    explicit Written(int encoding, int newlineMode = 2, int indent = 2)
        : writer(XmlWriter::create(&stream, encoding, newlineMode, indent))
    {
    }
    ~Written() { XmlWriter::destroy(writer); }
};

TEST(XmlWriter, OutputEncodings)
{
    const std::string text = "\xC3\xA9<\xE4\xB8\xAD";  // U+00E9 '<' U+4E2D
    // The three characters differ in who can hold them: the first is missing from ASCII only, the
    // last from Latin-1 too, and "<" is escaped everywhere. The UTF-16 strings need an explicit
    // length because of their zero bytes: 13 units make 26 bytes.
    const struct {
        int encoding;
        std::string bytes;
    } cases[] = {
        {XmlWriter::kLatin1, "<a>\xE9&lt;&#x4e2d;</a>"},
        {XmlWriter::kUtf8, "<a>\xC3\xA9&lt;\xE4\xB8\xAD</a>"},
        {XmlWriter::kAscii, "<a>&#xe9;&lt;&#x4e2d;</a>"},
        {XmlWriter::kUtf16Le, std::string("<\0a\0>\0\xE9\0&\0l\0t\0;\0\x2D\x4E<\0/\0a\0>\0", 26)},
        {XmlWriter::kUtf16Be, std::string("\0<\0a\0>\0\xE9\0&\0l\0t\0;\x4E\x2D\0<\0/\0a\0>", 26)},
    };
    for (const auto& c : cases) {
        Written out(c.encoding, 0, 0);
        out.writer->startElement("a", false);
        out.writer->writeText(text);
        EXPECT_TRUE(out.writer->endElement());
        EXPECT_EQ(c.bytes, out.bytes) << "encoding " << c.encoding;
    }
}

TEST(XmlWriter, SingleByteInputAndOutput)
{
    // Latin-1 bytes as Latin-1: copied; as ASCII output: escaped, C1 controls too.
    Written latin1(XmlWriter::kLatin1, 0, 0);
    latin1.writer->startElement("a", false);
    // Input and output encoding are equal, so the bytes are not converted and the last argument
    // has no effect. 0x85 is escaped although it is a Latin-1 byte, and the quote because of the
    // attribute context.
    latin1.writer->writeAttribute("v", "\xE9\x85\"", 3, XmlWriter::kLatin1, 0);
    EXPECT_EQ("<a v=\"\xE9&#x85;&quot;\"", latin1.bytes);

    Written ascii(XmlWriter::kAscii, 0, 0);
    ascii.writer->startElement("a", false);
    // Bytes above 0x7F have to be converted here, so the last argument is now used to read them.
    // The two calls join without a break, as neither the element nor the newline mode asks for
    // one.
    ascii.writer->writeText("\xE9\x85", 2, XmlWriter::kLatin1, 0);
    ascii.writer->writeText("\xF0\x9F\x98\x80", 4, XmlWriter::kUtf8, 1);  // one reference for the pair
    EXPECT_EQ("<a>&#xe9;&#x85;&#x1f600;", ascii.bytes);

    // A name the output encoding cannot hold is no name for it.
    EXPECT_THROW(ascii.writer->startElement("\xC3\xA9", false), InvalidArgument);
    // The start tag is still open after the attribute, so the element ends in the short form. The
    // name that ASCII refused is then written as the single byte E9.
    latin1.writer->endElement();
    latin1.writer->startElement("\xC3\xA9", false);
    EXPECT_EQ("<a v=\"\xE9&#x85;&quot;\"/><\xE9", latin1.bytes);
}

TEST(XmlWriter, LayoutAndMisuse)
{
    // Only a is pretty. Thus b goes on its own line behind 20 spaces, which are written as 16 and
    // 4, while the text and c inside b stay inline. The end of b brings a line break because its
    // parent is pretty, and the end of a brings one because of the root entry. Passing false for c
    // forces a separate end tag.
    Written crlf(XmlWriter::kUtf8, 3, 20);
    crlf.writer->startElement("a", true);
    crlf.writer->startElement("b", false);
    crlf.writer->writeText(std::string("x"));
    crlf.writer->startElement("c", false);
    EXPECT_TRUE(crlf.writer->endElement(false));
    EXPECT_TRUE(crlf.writer->endElement());
    EXPECT_TRUE(crlf.writer->endElement());
    EXPECT_FALSE(crlf.writer->endElement());  // only the root is left
    EXPECT_EQ("<a>\r\n" + std::string(20, ' ') + "<b>x<c></c></b>\r\n</a>\r\n", crlf.bytes);

    Written utf16(XmlWriter::kUtf16Le);
    try {
        utf16.writer->writeChars("a", 1, XmlWriter::textChars());
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ("XmlWriter::writeChars(): must not be called for UTF-16", e.what());
    }

    // destroy closes an open start tag, nothing more.
    std::string bytes;
    StringOutputStream stream(bytes);
    XmlWriter* writer = XmlWriter::create(&stream, XmlWriter::kUtf8, 2, 2);
    writer->startElement("a", true);
    writer->startElement("b", true);
    // Adds just the ">" of b; neither element gets an end tag.
    XmlWriter::destroy(writer);
    EXPECT_EQ("<a>\n  <b>", bytes);
}

}  // namespace
}  // namespace de::quorvel::nubex
