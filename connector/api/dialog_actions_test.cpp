// "PadEntryOptions" and "image" called directly on a capture server's state:
// the order of their checks, the decode filters and what they leave behind.
#include "connector/api/dialog_actions.h"

#include <gtest/gtest.h>

#include <string>

#include "connector/dialogs/data_member.h"
#include "connector/api/testing/dialog_test_support.h"
#include "connector/dialogs/peo/testing/peo_test_support.h"
#include "connector/session/session_codecs.h"

namespace {

// The message is inserted as it stands, so quotes in it must already be escaped for JSON. That is
// why the callers write three backslashes before a quote.
std::string error(int code, const std::string& message)
{
    return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message + "\"}}";
}

// A document that parses, with one dialog and one button. It contains characters such as '<' that
// no hex decoder accepts, which a case below relies on.
const char kDocument[] =
    "<PadEntryOptions><Dialog><EmptyImage Width=\"640\" Height=\"480\"/>"
    "<Button Left=\"0\" Top=\"0\" Right=\"9\" Bottom=\"9\" Action=\"OKAction\"/></Dialog></PadEntryOptions>";

// What decodeDataMember makes of "data" and "decode"; the bytes, or the
// error answer's text.
std::string decoded(const std::string& data, JsonValue* decode)
{
    // decode is handed over to the request, and null leaves the member out. A failure is returned
    // as text in place of the bytes, so a test can compare either outcome with one string.
    std::unique_ptr<JsonValue> request = newRequest();
    jsonSetString(request.get(), "data", data);
    if (decode != nullptr)
        jsonSetMember(request.get(), "decode", decode);
    std::string bytes;
    if (JsonValue* failure = decodeDataMember(*request, &bytes))
        return answerText(failure);
    return bytes;
}

TEST(DecodeDataMember, FiltersApplyInOrder)
{
    const std::string zlib64 = encodeBase64(peotest::zlibCompress("hello"));
    EXPECT_EQ(decoded("text", nullptr), "text");
    EXPECT_EQ(decoded("text", JsonValue::newArray()), "text");
    // The line feed is what is refused here: the next case shows that a blank between bytes and
    // digits of either case are fine, with 68 65 6C 6c giving "hell".
    EXPECT_EQ(decoded("68 65\n6C", JsonValue::newString("Base16")), error(1, "invalid Base16-encoded data"));
    EXPECT_EQ(decoded("68 656C6c", JsonValue::newString("Base16")), "hell");
    EXPECT_EQ(decoded("aGVsbG8=", JsonValue::newString("Base64")), "hello");
    // In the URL alphabet '-' is 62 and '_' is 63, so the four characters give the 24 bits FB FF
    // BF. The same values written as '+' and '/' belong to the other alphabet and are refused
    // below.
    EXPECT_EQ(decoded("-_-_", JsonValue::newString("Base64url")), "\xFB\xFF\xBF");
    EXPECT_EQ(decoded("+/+/", JsonValue::newString("Base64url")), error(1, "invalid Base64-encoded data"));
    EXPECT_EQ(decoded(zlib64, stringArray({"Base64", "zlib"})), "hello");
    // With the order reversed, zlib is given Base64 text and fails at once, so the filters run
    // from the first array element to the last.
    EXPECT_EQ(decoded(zlib64, stringArray({"zlib", "Base64"})), error(1, "invalid zlib-encoded data"));
    // Base16 of Base64 text: both in turn.
    std::string hex;
    // Writes each character as its high and then its low hex digit: 'a' is 61. "aGk=" is the
    // Base64 form of "hi".
    for (unsigned char c : std::string("aGk="))
        hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    EXPECT_EQ(decoded(hex, stringArray({"Base16", "Base64"})), "hi");
}

TEST(DecodeDataMember, Refusals)
{
    // Filter names are compared with their exact case, so "base64" is as unknown as a name of the
    // wrong type.
    EXPECT_EQ(decoded("a", JsonValue::newString("base64")), error(1, "invalid \\\"decode\\\" filter"));
    EXPECT_EQ(decoded("a", JsonValue::newInteger(64)), error(1, "invalid \\\"decode\\\" filter"));
    // "YQ==" is valid Base64 for "a", so the first filter succeeds and the unknown second one is
    // reached.
    EXPECT_EQ(decoded("YQ==", stringArray({"Base64", "gzip"})), error(1, "invalid \\\"decode\\\" filter"));
    // Each filter is checked when its turn comes.
    EXPECT_EQ(decoded("a", stringArray({"Base64", "gzip"})), error(1, "invalid Base64-encoded data"));
    // The non-ASCII check comes before any filter.
    EXPECT_EQ(decoded("M\xC3\xBCller", JsonValue::newString("nonsense")), error(1, "non-ASCII \\\"data\\\""));
    // Empty data is a valid string, but it is not a complete zlib stream.
    EXPECT_EQ(decoded("", JsonValue::newString("zlib")), error(1, "invalid zlib-encoded data"));

    std::unique_ptr<JsonValue> request = newRequest();
    std::string bytes;
    // A missing "data" and one of the wrong type give the same message.
    EXPECT_EQ(answerText(decodeDataMember(*request, &bytes)), error(1, "missing or invalid \\\"data\\\""));
    jsonSetInteger(request.get(), "data", 5);
    EXPECT_EQ(answerText(decodeDataMember(*request, &bytes)), error(1, "missing or invalid \\\"data\\\""));
}

TEST(DecodeDataMember, AZlibBombIsRefused)
{
    // 65 MiB of one repeated character shrinks to a short request but exceeds the 64 MiB allowed
    // after the filters, the limit that lets handlePadEntryOptions store the length in an int. The
    // answer is the same as for damaged zlib data.
    const std::string bomb = encodeBase64(peotest::zlibCompress(std::string(size_t(65) << 20, '<')));
    EXPECT_EQ(decoded(bomb, stringArray({"Base64", "zlib"})), error(1, "invalid zlib-encoded data"));
}

// A "PadEntryOptions" request with the document and further members.
class PadEntryOptionsAction : public testing::Test {
protected:
    std::unique_ptr<JsonValue> request(const std::string& document = kDocument)
    {
        std::unique_ptr<JsonValue> r = newRequest();
        jsonSetString(r.get(), "action", "PadEntryOptions");
        jsonSetString(r.get(), "data", document);
        return r;
    }
    // All calls in one test share the same server state, so a document set by one request is still
    // there for the next.
    std::string run(const JsonValue& r) { return answerText(handlePadEntryOptions(s.server, s.request, r)); }

    DialogServer s;
};

TEST_F(PadEntryOptionsAction, ChecksInOrder)
{
    // Several cases carry a second mistake that a later check would report, so the answer proves
    // the order: "convert" is 1 while "imageFormat" is "bmp", and the message names "convert".
    // Cases without their own data use kDocument.
    struct Case {
        const char* what;
        void (*members)(JsonValue*);
        std::string answer;
        const char* data = kDocument;
    } cases[] = {
        {"convert", [](JsonValue* r) { jsonSetInteger(r, "convert", 1); jsonSetString(r, "imageFormat", "bmp"); },
         error(1, "invalid \\\"convert\\\"")},
        {"imageFormat",
         [](JsonValue* r) { jsonSetString(r, "imageFormat", "PNG"); jsonSetMember(r, "imageEncode", JsonValue::newInteger(1)); },
         error(1, "invalid \\\"imageFormat\\\"")},
        {"imageEncode twice",
         [](JsonValue* r) { jsonSetString(r, "imageFormat", "png"); jsonSetMember(r, "imageEncode", stringArray({"Base64", "Base64"})); },
         error(1, "invalid \\\"imageEncode\\\"")},
        {"imageEncode case", [](JsonValue* r) { jsonSetString(r, "imageEncode", "base64"); },
         error(1, "invalid \\\"imageEncode\\\"")},
        {"format alone, convert false",
         [](JsonValue* r) { jsonSetBoolean(r, "convert", false); jsonSetString(r, "imageFormat", "png"); },
         error(1, "both \\\"imageFormat\\\" and \\\"imageEncode\\\" must be specified")},
        {"encode alone", [](JsonValue* r) { jsonSetMember(r, "imageEncode", stringArray({"Base64"})); },
         error(1, "both \\\"imageFormat\\\" and \\\"imageEncode\\\" must be specified")},
        {"data before the document",
         [](JsonValue* r) { jsonSetMember(r, "imageEncode", stringArray({"Base64"})); jsonSetString(r, "imageFormat", "png");
                            // The format and the encoding are both valid here, so the request gets
                            // as far as the data, and '<' is not a hex digit.
                            jsonSetString(r, "decode", "Base16"); },
         error(1, "invalid Base16-encoded data")},
        {"document", [](JsonValue* r) { jsonSetString(r, "decode", "Base64"); },
         error(1, "cannot parse PadEntryOptions: <Dialog>: expected <PadEntryOptions> (line 1)"),
         "PERpYWxvZy8+"},  // <Dialog/>
    };
    for (const Case& c : cases) {
        std::unique_ptr<JsonValue> r = request(c.data);
        c.members(r.get());
        EXPECT_EQ(run(*r), c.answer) << c.what;
    }
    // None of the refused requests stored a document.
    EXPECT_EQ(s.server.padEntryOptions, nullptr);

    // Without a device nothing else is looked at.
    s.server.deleteDevice();
    // The document and "convert" are both wrong as well, yet the answer is about the device.
    std::unique_ptr<JsonValue> r = request("<bad");
    jsonSetInteger(r.get(), "convert", 3);
    EXPECT_EQ(run(*r), error(3, "no device selected"));
}

TEST_F(PadEntryOptionsAction, SetsTheDocumentAndKeepsItWhenTheNextFails)
{
    // Without "convert" the answer stays empty although the document has been stored.
    EXPECT_EQ(run(*request()), "{}");
    // Kept to compare addresses later: the same address means that the stored document was not
    // replaced.
    const peo::PadEntryOptions* first = s.server.padEntryOptions.get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->dialogs[0]->buttons.size(), 1u);

    EXPECT_EQ(run(*request("<PadEntryOptions/>")),
              error(1, "cannot parse PadEntryOptions: <PadEntryOptions>: missing <Dialog> element (line 1)"));
    EXPECT_EQ(s.server.padEntryOptions.get(), first);

    // A conversion that fails also keeps the previous document.
    std::unique_ptr<JsonValue> r = request(
        "<PadEntryOptions><Dialog><Image Decode=\"Base64\">aGVsbG8=</Image></Dialog></PadEntryOptions>");
    // The document itself parses. "aGVsbG8=" is "hello", which is no picture, and that comes out
    // when the conversion has to load it to write a PNG. The message therefore lacks the prefix
    // "cannot parse PadEntryOptions".
    jsonSetBoolean(r.get(), "convert", true);
    jsonSetString(r.get(), "imageFormat", "png");
    jsonSetString(r.get(), "imageEncode", "Base64");
    EXPECT_EQ(run(*r), error(1, "cannot load image, unknown image format (line 1)"));
    EXPECT_EQ(s.server.padEntryOptions.get(), first);
}

TEST_F(PadEntryOptionsAction, ConvertsWhenAsked)
{
    // The picture is compressed and then encoded, matching the filter order "Base64,zlib", and has
    // blanks around it that the decoder must cope with.
    std::unique_ptr<JsonValue> r = request("<PadEntryOptions>\n<Dialog><Image Decode=\"Base64,zlib\"> " +
                                           encodeBase64(peotest::zlibCompress(peotest::picture(4, 2, 0xFF0000))) +
                                           " </Image></Dialog></PadEntryOptions>");
    jsonSetBoolean(r.get(), "convert", true);
    // Without "imageFormat" the image keeps its "Decode" attribute in the result. rfind with
    // position 0 tests the beginning alone, since the encoded data that follows is long.
    const std::string unconverted = run(*r);
    EXPECT_EQ(unconverted.rfind("{\"PadEntryOptions\":{\"converted\":{\"PadEntryOptions\":[{\"Dialog\":[{\"Image\":"
                                "[{\"Decode\":\"Base64,zlib\"},\"",
                                0),
              0u)
        << unconverted;

    // The same request with the two image members added. The picture is now rewritten as PNG, so
    // its "Decode" names Base64 alone and no longer zlib.
    jsonSetString(r.get(), "imageFormat", "png");
    jsonSetMember(r.get(), "imageEncode", stringArray({"Base64"}));
    const std::string converted = run(*r);
    // "iVBORw0KGgo" is the PNG signature in Base64.
    EXPECT_EQ(converted.rfind("{\"PadEntryOptions\":{\"converted\":{\"PadEntryOptions\":[{\"Dialog\":[{\"Image\":"
                              "[{\"Decode\":\"Base64\"},\"iVBORw0KGgo",
                              0),
              0u)
        << converted;
    EXPECT_NE(s.server.padEntryOptions, nullptr);
}

class ImageAction : public testing::Test {
protected:
    // Sends one "image" request. A null decode leaves the member out, so the data is taken as it
    // is.
    std::string run(const std::string& data, const char* decode)
    {
        std::unique_ptr<JsonValue> r = newRequest();
        jsonSetString(r.get(), "action", "image");
        jsonSetString(r.get(), "data", data);
        if (decode != nullptr)
            jsonSetString(r.get(), "decode", decode);
        return answerText(handleImage(s.server, s.request, *r));
    }

    DialogServer s;
};

TEST_F(ImageAction, ShowsALoadablePictureAsItIs)
{
    // The width and height differ, so exchanged dimensions would be noticed below.
    EXPECT_EQ(run(encodeBase64(peotest::picture(33, 22, 0x00FF00, 3)), "Base64"), "{}");
    ASSERT_EQ(s.device->shown.size(), 1u);
    EXPECT_EQ(s.device->shown[0].width, 33u);
    EXPECT_EQ(s.device->shown[0].height, 22u);
    EXPECT_TRUE(s.device->shown[0].standalone);
    EXPECT_EQ(pixelAt(s.device->shown[0].bmp, 5, 5), 0x00FF00);
    // Showing a picture does not create a dialog document for the session.
    EXPECT_EQ(s.server.padEntryOptions, nullptr);
}

TEST_F(ImageAction, ChecksInOrder)
{
    // The three requests fail at different stages with the same code: the first in the zlib
    // filter, the second when "hello" is loaded as a picture, the third because no data at all is
    // not a known format either.
    EXPECT_EQ(run("aGVsbG8=", "zlib"), error(1, "invalid zlib-encoded data"));
    EXPECT_EQ(run("aGVsbG8=", "Base64"), error(1, "unknown image format"));
    EXPECT_EQ(run("", nullptr), error(1, "unknown image format"));
    // The picture is good this time, so the request reaches the device, and its refusal has code 5
    // instead of 1.
    s.device->refuseImages = true;
    EXPECT_EQ(run(encodeBase64(peotest::picture(2, 2, 0)), "Base64"), error(5, "device refused"));
    // Covers the earlier requests too: nothing was shown by any of them.
    EXPECT_TRUE(s.device->shown.empty());
    s.server.deleteDevice();
    // The data is not ASCII and the filter is unknown, but the missing device is reported first.
    EXPECT_EQ(run("\xFF", "nonsense"), error(3, "no device selected"));
}

}  // namespace
