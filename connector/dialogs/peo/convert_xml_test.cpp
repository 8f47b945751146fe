/*
 * Tests the XML to JSON conversion mostly by comparing whole output texts, so that order, trimming
 * and error wording all count. The convert helper runs one document and folds the JSON or the
 * error into a single string. Pictures are checked by decoding and loading them again, and the
 * last tests feed documents built to grow without bound, which must end in an error.
 */
#include "connector/dialogs/peo/convert_xml.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connector/dialogs/peo/pad_entry_options.h"
#include "connector/dialogs/peo/testing/peo_test_support.h"
#include "foundation/image/image.h"

using de::quorvel::nubex::JsonValue;

namespace {

// A null json marks a failure, and text then holds the reason.
struct Converted {
    std::unique_ptr<JsonValue> json;
    std::string text;  // the JSON text, or the error text
};

// Images are left alone unless a test asks for their conversion.
Converted convert(const std::string& document, bool images = false)
{
    Converted c;
    std::string error;
    c.json.reset(convertXmlToJson(document.data(), static_cast<int>(document.size()), images, &error));
    c.text = c.json ? peotest::jsonText(*c.json) : error;
    return c;
}

TEST(ConvertXml, AttributesComeBeforeTheContentInDocumentOrder)
{
    // The blanks around the last y are cut while the one inside the attribute "x y" stays, and the
    // empty Button still gets an array.
    EXPECT_EQ(convert("<Dialog a=\"1\" b=\"x y\">x<Button/> y </Dialog>").text,
              "{\"Dialog\":[{\"a\":\"1\"},{\"b\":\"x y\"},\"x\",{\"Button\":[]},\"y\"]}");
}

TEST(ConvertXml, TextRuns)
{
    // In the third case the line break between b and c is a run of blanks only and leaves no
    // entry. In the CDATA case three pieces join into one run before trimming, so the blanks
    // around <y> are now inside the text and survive.
    struct Case {
        const char* document;
        const char* json;
    } cases[] = {
        {"<a/>", "{\"a\":[]}"},
        {"<a> \t\r\n </a>", "{\"a\":[]}"},
        {"<a>\n  x\n<b/>\n<c>  </c>y</a>", "{\"a\":[\"x\",{\"b\":[]},{\"c\":[]},\"y\"]}"},
        {"<a>x<![CDATA[ <y> ]]>z</a>", "{\"a\":[\"x <y> z\"]}"},
        {"<a>&lt;&#x41;&amp;</a>", "{\"a\":[\"<A&\"]}"},
        {"<a>\xC3\xA4</a>", "{\"a\":[\"\xC3\xA4\"]}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(convert(c.document).text, c.json) << c.document;
}

const char kPicture[] = "aGVsbG8=";  // not a picture; left alone without conversion

TEST(ConvertXml, WithoutTheFlagAnImageStaysAsItIs)
{
    // The blanks around the picture's text are cut as in any other run, but the text and the
    // Decode value stay as given.
    EXPECT_EQ(convert(std::string("<d><Image Decode=\"Base64,zlib\">\n ") + kPicture + " \n</Image></d>").text,
              std::string("{\"d\":[{\"Image\":[{\"Decode\":\"Base64,zlib\"},\"") + kPicture + "\"]}]}");
}

TEST(ConvertXml, PicturesBecomePngInOneLineOfBase64)
{
    const std::string bmp = peotest::picture(40, 30, 0x336699);
    ASSERT_FALSE(bmp.empty());
    // The picture's text broken into lines, as pages send it.
    std::string text = peotest::base64(peotest::zlibCompress(bmp));
    // The step is 61 because each inserted line break shifts the rest by one: breaks at 60 and 121
    // leave lines of 60 characters.
    for (size_t i = 60; i < text.size(); i += 61)
        text.insert(i, "\n");
    const Converted c = convert("<PadEntryOptions><Dialog>\n<Image Decode=\"Base64,zlib\" MarginColor=\"#FFFFFF\">" +
                                    text + "</Image></Dialog></PadEntryOptions>",
                                true);
    ASSERT_TRUE(c.json) << c.text;
    // Index 0 works at both levels because neither outer element has attributes and the line break
    // before Image leaves no entry.
    const JsonValue* image = c.json->findFirst("PadEntryOptions")->getValueAt(0)->findFirst("Dialog")->getValueAt(0);
    const JsonValue* array = image->findFirst("Image");
    // Two attributes, then the picture's text.
    ASSERT_EQ(array->getSize(), 3u);
    EXPECT_EQ(peotest::jsonText(*array->getValueAt(0)), "{\"Decode\":\"Base64\"}");
    EXPECT_EQ(peotest::jsonText(*array->getValueAt(1)), "{\"MarginColor\":\"#FFFFFF\"}");
    const std::string& png64 = array->getValueAt(2)->getString();
    EXPECT_EQ(png64.find_first_of("\r\n "), std::string::npos);

    std::string png;
    std::string error;
    ASSERT_TRUE(peo::decodeImageData(png64, "Base64", &png, &error));
    ASSERT_GT(png.size(), 8u);
    // The input was a zlib-compressed picture under another Decode value, so the signature shows
    // that the new text needs only Base64 decoding and holds a PNG. Loading it then confirms that
    // the size survived.
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
    de::quorvel::nubex::Image loaded;
    ASSERT_TRUE(loaded.load(png.data(), png.size())) << loaded.getErrorText();
    EXPECT_EQ(loaded.getWidth(), 40u);
    EXPECT_EQ(loaded.getHeight(), 30u);
}

TEST(ConvertXml, ImagesWithoutTextOrOutsideTheDocumentElementAreLeftAlone)
{
    // The element x has the same attribute but is no Image, so its Decode value must not be
    // rewritten.
    EXPECT_EQ(convert("<d><Image Decode=\"Base64\"/><x Decode=\"Base64,zlib\"/></d>", true).text,
              "{\"d\":[{\"Image\":[{\"Decode\":\"Base64\"}]},{\"x\":[{\"Decode\":\"Base64,zlib\"}]}]}");
    // A document element named Image is never converted.
    EXPECT_EQ(convert("<Image Decode=\"Base64\">aGVsbG8=</Image>", true).text,
              "{\"Image\":[{\"Decode\":\"Base64\"},\"aGVsbG8=\"]}");
    // Blanks only decode to no bytes: nothing is appended.
    EXPECT_EQ(convert("<d><Image Decode=\"Base64\">\n \n</Image></d>", true).text,
              "{\"d\":[{\"Image\":[{\"Decode\":\"Base64\"}]}]}");
}

TEST(ConvertXml, Failures)
{
    struct Case {
        std::string document;
        const char* error;
    } cases[] = {
        {"<d>\n<Image Decode=\"Base64\">\naGVsbG8=\n</Image></d>", "cannot load image, unknown image format (line 4)"},
        {"<d>\n<Image Decode=\"Base64\">a*b</Image></d>", "Image: Base64 decoder error (line 2)"},
        {"<d>\n<Image Decode=\"Base64,zlib\">aGVsbG8=</Image></d>", "Image: error while decompressing (line 2)"},
        {"<d>\n<e>\n</d>", "error 7 (mismatched tag, line 3)"},
        {"", "error 3 (no element found, line 1)"},
        {"<d/><e/>", "error 9 (junk after document element, line 1)"},
    };
    for (const Case& c : cases) {
        const Converted converted = convert(c.document, true);
        EXPECT_EQ(converted.json, nullptr);
        EXPECT_EQ(converted.text, c.error);
    }
}

TEST(ConvertXml, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    std::string document;
    for (int i = 0; i < 100000; ++i)
        document += "<a>";
    const Converted c = convert(document);
    EXPECT_EQ(c.json, nullptr);
    EXPECT_EQ(c.text, "XmlParser::XmlParser(): too many nested parsers (line 1)");
}

TEST(ConvertXml, EntityExpansionIsBounded)
{
    // Each of the eight entities b to i repeats the one before ten times, so &i; stands for 10^8
    // copies of a in a very short document.
    std::string document = "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
    const char* previous = "a";
    const char* names[] = {"b", "c", "d", "e", "f", "g", "h", "i"};
    for (const char* name : names) {
        document += std::string("<!ENTITY ") + name + " \"";
        for (int i = 0; i < 10; ++i)
            document += std::string("&") + previous + ";";
        document += "\">";
        previous = name;
    }
    document += "]><d>&i;</d>";
    const Converted c = convert(document);
    EXPECT_EQ(c.json, nullptr);
    // Only one word is compared, since the message is the XML library's own.
    EXPECT_NE(c.text.find("amplification"), std::string::npos) << c.text;
}

}  // namespace
