/*
 * Feeds XML documents to PadEntryOptions::parse and compares the resulting model, or the whole
 * error text with its line number. Most documents are put together by dialogWith from fixed
 * header, image and footer lines, so the expected line numbers depend on the line breaks in those
 * constants. The grammar errors are a table run through one parameterized test. The attribute
 * readers and the end tag check are instead called directly on a parser object, without any
 * document, and report through XmlError.
 */
#include "connector/dialogs/peo/pad_entry_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connector/dialogs/peo/pad_entry_options_parsers.h"

namespace {

struct ParseResult {
    bool ok;
    std::string error;
};

// Parses into the caller's object when one is given, otherwise into a local one that is dropped.
// Tests that look only at the outcome can therefore leave out the second argument.
ParseResult parse(const std::string& document, peo::PadEntryOptions* options = nullptr)
{
    peo::PadEntryOptions local;
    peo::PadEntryOptions& target = options != nullptr ? *options : local;
    const bool ok = target.parse(document.data(), static_cast<int>(document.size()));
    // The error text is copied into the result, because the local object it may belong to ends
    // with this function.
    return {ok, target.getErrorText()};
}

const char kHeader[] = "<PadEntryOptions>\n<Dialog>\n";
const char kImage[] = "<EmptyImage Width=\"640\" Height=\"480\"/>\n";
const char kFooter[] = "</Dialog>\n</PadEntryOptions>\n";

// A document whose dialog holds the image line and then body, each of the
// header lines on its own line: the image is on line 3, body begins on 4.
std::string dialogWith(const std::string& body, const std::string& image = kImage)
{
    return kHeader + image + body + kFooter;
}

TEST(PadEntryOptions, ReadsAWholeDialogIntoTheModel)
{
    // The numbers differ from each other within the area and within the first button, so two
    // fields filled the wrong way round would be noticed. The second button gives its attributes
    // in another order than the parser's table, which must make no difference.
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<PadEntryOptions xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
        "                 xsi:noNamespaceSchemaLocation=\"PadEntryOptions.xsd\">\n"
        "  <Dialog>\n"
        "    <Image Decode=\"Base64,zlib\" MarginColor=\"#102030\">eJwDAAAAAAE=<![CDATA[ x ]]>\n</Image>\n"
        "    <Capture><Area Left=\"1\" Top=\"2\" Right=\"300\" Bottom=\"-4\"/></Capture>\n"
        "    <Button Left=\"10\" Top=\"20\" Right=\"30\" Bottom=\"40\" Action=\"OKAction\" Pen=\" true \"/>\n"
        "    <Button Action=\"CancelAction\" Mouse=\"1\" Left=\"-5\" Top=\"0\" Right=\"0\" Bottom=\"0\"/>\n"
        "  </Dialog>\n"
        "</PadEntryOptions>";
    peo::PadEntryOptions options;
    // The size goes in separately, and the parser's own message is printed if the document is
    // refused.
    ASSERT_TRUE(options.parse(document.data(), static_cast<int>(document.size()))) << options.getErrorText();
    EXPECT_EQ(options.getErrorText(), "");
    ASSERT_EQ(options.dialogs.size(), 1u);
    const peo::Dialog& dialog = *options.dialogs[0];

    const auto* image = dynamic_cast<const peo::Image*>(dialog.image.get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->decodeAttribute, "Base64,zlib");
    EXPECT_EQ(image->marginColor, 0x102030);
    // The expected text joins three parts: the characters before the CDATA section, its content "
    // x " and the line break after it. A parser that kept only the last piece it was handed would
    // fail here.
    EXPECT_EQ(image->data, "eJwDAAAAAAE= x \n");  // CDATA and blanks kept as they are

    ASSERT_NE(dialog.capture, nullptr);
    ASSERT_NE(dialog.capture->area, nullptr);
    EXPECT_EQ(dialog.capture->area->left, 1);
    EXPECT_EQ(dialog.capture->area->top, 2);
    EXPECT_EQ(dialog.capture->area->right, 300);
    EXPECT_EQ(dialog.capture->area->bottom, -4);

    ASSERT_EQ(dialog.buttons.size(), 2u);
    const peo::Button& ok = *dialog.buttons[0];
    EXPECT_EQ(ok.action, "OKAction");
    // The document has " true " with blanks around the word, which the boolean reader skips. Mouse
    // is absent from this button and has to keep its default.
    EXPECT_TRUE(ok.pen);
    EXPECT_FALSE(ok.mouse);
    EXPECT_EQ(ok.left, 10);
    EXPECT_EQ(ok.top, 20);
    EXPECT_EQ(ok.right, 30);
    EXPECT_EQ(ok.bottom, 40);
    const peo::Button& cancel = *dialog.buttons[1];
    EXPECT_EQ(cancel.action, "CancelAction");
    EXPECT_FALSE(cancel.pen);
    // Here the flag is written as 1 instead of true, and it is Pen that was left out.
    EXPECT_TRUE(cancel.mouse);
    EXPECT_EQ(cancel.left, -5);
}

TEST(PadEntryOptions, EmptyImageDefaultsAndCaptureWithoutArea)
{
    peo::PadEntryOptions options;
    // Only the two required attributes are given, so both colours must come from the model's
    // defaults. The Capture holds nothing but a line break, which is no unexpected text.
    ASSERT_TRUE(parse(dialogWith("<Capture>\n</Capture>\n", "<EmptyImage Width=\"2\" Height=\"3\"/>"), &options)
                    .ok);
    const peo::Dialog& dialog = *options.dialogs[0];
    const auto* image = dynamic_cast<const peo::EmptyImage*>(dialog.image.get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 3);
    EXPECT_EQ(image->color, 0xFFFFFF);
    EXPECT_EQ(image->marginColor, 0xFFFFFF);
    ASSERT_NE(dialog.capture, nullptr);
    // Capture without Area and no Capture at all remain distinguishable: the first has an object
    // with a null area, the second a null pointer.
    EXPECT_EQ(dialog.capture->area, nullptr);
    EXPECT_TRUE(dialog.buttons.empty());
}

TEST(PadEntryOptions, ASecondParseReplacesTheDialogAndClearsTheError)
{
    peo::PadEntryOptions options;
    // Starts with a failure, so that the next parse has an error text to clear.
    EXPECT_FALSE(parse("<Dialog/>", &options).ok);
    EXPECT_NE(options.getErrorText(), "");
    ASSERT_TRUE(parse(dialogWith("<Button Left=\"0\" Top=\"0\" Right=\"1\" Bottom=\"1\" Action=\"EraseAction\"/>"),
                      &options)
                    .ok);
    // The dialog before this one had a button. One dialog without buttons afterwards shows that
    // the list was replaced, neither extended nor merged.
    ASSERT_TRUE(parse(dialogWith(""), &options).ok);
    EXPECT_EQ(options.getErrorText(), "");
    ASSERT_EQ(options.dialogs.size(), 1u);
    EXPECT_TRUE(options.dialogs[0]->buttons.empty());
}

// A row of the error table: a label that becomes the test's name, the document, and the error text
// without the prefix common to all rows.
struct ErrorCase {
    const char* what;
    std::string document;
    std::string error;
};

// GoogleTest finds this overload by the type of its argument and prints the label of a failing
// case instead of the raw bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* out)
{
    *out << c.what;
}

class PadEntryOptionsErrors : public testing::TestWithParam<ErrorCase> {};

// Compares the entire text, so a change in wording, in the line number or in the line break within
// a message makes a row fail. The common prefix is added here once.
TEST_P(PadEntryOptionsErrors, NamesTheFaultAndItsLine)
{
    const ParseResult result = parse(GetParam().document);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "cannot parse PadEntryOptions: " + GetParam().error);
}

const std::string kButton = "<Button Left=\"0\" Top=\"0\" Right=\"1\" Bottom=\"1\" Action=\"OKAction\"/>\n";

INSTANTIATE_TEST_SUITE_P(
    Grammar, PadEntryOptionsErrors,
    testing::Values(
        ErrorCase{"root", "<Dialog/>", "<Dialog>: expected <PadEntryOptions> (line 1)"},
        ErrorCase{"root attribute", "<PadEntryOptions\n a=\"1\">", "<PadEntryOptions>: unknown attribute a (line 1)"},
        ErrorCase{"default namespace", "<PadEntryOptions xmlns=\"x\"/>",
                  "<PadEntryOptions>: unknown attribute xmlns (line 1)"},
        ErrorCase{"schema without prefix", "<PadEntryOptions xsi:noNamespaceSchemaLocation=\"x\"/>",
                  "<PadEntryOptions>: unknown attribute xsi:noNamespaceSchemaLocation (line 1)"},
        ErrorCase{"schema in another prefix",
                  "<PadEntryOptions xmlns:a=\"x\" xmlns:b=\"y\" a:noNamespaceSchemaLocation=\"x\"/>",
                  "<PadEntryOptions>: unknown attribute a:noNamespaceSchemaLocation (line 1)"},
        ErrorCase{"no dialog", "<PadEntryOptions>\n</PadEntryOptions>",
                  "<PadEntryOptions>: missing <Dialog> element (line 2)"},
        ErrorCase{"text after the root", dialogWith("") + "x", "error 9 (junk after document element, line 6)"},
        ErrorCase{"second dialog at the end tag",
                  "<PadEntryOptions>\n<Dialog>" + std::string(kImage) + "</Dialog>\n<Dialog>" + kImage +
                      "</Dialog>\n\n</PadEntryOptions>",
                  "<PadEntryOptions>: too many <Dialog> elements (line 7)"},
        ErrorCase{"unknown in root", "<PadEntryOptions>\n\n<Image/>", "<PadEntryOptions>: unknown element <Image> (line 3)"},
        ErrorCase{"dialog attribute", "<PadEntryOptions><Dialog id=\"1\">",
                  "<Dialog>: unknown attribute id (line 1)"},
        ErrorCase{"no image", "<PadEntryOptions>\n<Dialog>\n</Dialog>",
                  "<Dialog>: missing element <Image> or <EmptyImage> (line 3)"},
        ErrorCase{"button first", "<PadEntryOptions>\n<Dialog>\n" + kButton,
                  "<Dialog>: unknown element <Button> (line 3)"},
        ErrorCase{"capture first", "<PadEntryOptions>\n<Dialog>\n<Capture/>",
                  "<Dialog>: element <Capture> not allowed here (line 3)"},
        ErrorCase{"second image", dialogWith("<Image Decode=\"Base64\"/>"),
                  "<Dialog>: element <Image> not allowed here (line 4)"},
        ErrorCase{"capture after button", dialogWith(kButton + "<Capture/>"),
                  "<Dialog>: element <Capture> not allowed here (line 5)"},
        ErrorCase{"second capture", dialogWith("<Capture/>\n<Capture/>"),
                  "<Dialog>: element <Capture> not allowed here (line 5)"},
        ErrorCase{"unknown in dialog", dialogWith("<Text/>"), "<Dialog>: unknown element <Text> (line 4)"},
        ErrorCase{"text in dialog", dialogWith("\n x"), "<Dialog>: unexpected character data (line 5)"},
        ErrorCase{"text in area", dialogWith("<Capture><Area Left=\"0\" Top=\"0\" Right=\"0\" Bottom=\"0\">.</Area>"),
                  "<Area>: unexpected character data (line 4)"},
        ErrorCase{"second area",
                  dialogWith("<Capture>\n<Area Left=\"0\" Top=\"0\" Right=\"0\" Bottom=\"0\"/>\n<Area/>"),
                  "<Capture>: more than one element <Area> (line 6)"},
        ErrorCase{"unknown in capture", dialogWith("<Capture><Button/>"),
                  "<Capture>: unknown element <Button> (line 4)"},
        ErrorCase{"child of a leaf", dialogWith("", "<EmptyImage Width=\"1\" Height=\"1\">\n<b/>"),
                  "<EmptyImage>: unknown element <b> (line 4)"},
        ErrorCase{"image without attributes", dialogWith("", "<Image>"),
                  "<Image>: attribute Decode is missing (line 3)"},
        ErrorCase{"image decode", dialogWith("", "<Image Decode=\"base64\"/>"),
                  "<Image>: invalid value \"base64\" for Decode attribute\n (line 3)"},
        ErrorCase{"image attribute", dialogWith("", "<Image Decode=\"Base64\" Color=\"#fff\"/>"),
                  "<Image>: unknown attribute Color (line 3)"},
        ErrorCase{"width before height", dialogWith("", "<EmptyImage/>"),
                  "<EmptyImage>: attribute Width is missing (line 3)"},
        ErrorCase{"height", dialogWith("", "<EmptyImage Width=\"1\"/>"),
                  "<EmptyImage>: attribute Height is missing (line 3)"},
        ErrorCase{"margin colour too big", dialogWith("", "<EmptyImage Width=\"1\" Height=\"1\" MarginColor=\"#1000000\"/>"),
                  "<EmptyImage>: invalid color attribute MarginColor=#1000000\n (line 3)"},
        ErrorCase{"area order", dialogWith("<Capture><Area Bottom=\"1\" Right=\"1\" Top=\"1\"/>"),
                  "<Area>: attribute Left is missing (line 4)"},
        ErrorCase{"area bottom", dialogWith("<Capture><Area Left=\"1\" Right=\"1\" Top=\"1\"/>"),
                  "<Area>: attribute Bottom is missing (line 4)"},
        ErrorCase{"area integer", dialogWith("<Capture><Area Left=\"12px\" Top=\"0\" Right=\"0\" Bottom=\"0\"/>"),
                  "<Area>: invalid integer attribute Left=12px\n (line 4)"},
        ErrorCase{"integer range", dialogWith("<Capture><Area Left=\"2147483648\" Top=\"0\" Right=\"0\" Bottom=\"0\"/>"),
                  "<Area>: invalid integer attribute Left=2147483648\n (line 4)"},
        ErrorCase{"button action missing last", dialogWith("<Button Left=\"0\" Top=\"0\" Right=\"1\" Bottom=\"1\"/>"),
                  "<Button>: attribute Action is missing (line 4)"},
        ErrorCase{"button top before action", dialogWith("<Button Left=\"0\"/>"),
                  "<Button>: attribute Top is missing (line 4)"},
        ErrorCase{"action case", dialogWith("<Button Left=\"0\" Top=\"0\" Right=\"1\" Bottom=\"1\" Action=\"okaction\"/>"),
                  "<Button>: invalid value \"okaction\" for Action attribute\n (line 4)"},
        ErrorCase{"pen", dialogWith("<Button Pen=\"yes\"/>"), "<Button>: invalid boolean attribute Pen=yes\n (line 4)"},
        ErrorCase{"button attribute case", dialogWith("<Button left=\"0\"/>"),
                  "<Button>: unknown attribute left (line 4)"},
        ErrorCase{"empty document", "", "error 3 (no element found, line 1)"},
        ErrorCase{"mismatched tag", "<PadEntryOptions>\n<Dialog>\n</PadEntryOptions>",
                  "error 7 (mismatched tag, line 3)"},
        ErrorCase{"unclosed", "<PadEntryOptions>\n<Dialog>\n", "error 3 (no element found, line 3)"},
        ErrorCase{"external entity",
                  "<!DOCTYPE PadEntryOptions [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n"
                  "<PadEntryOptions>&e;</PadEntryOptions>",
                  "error 21 (error in processing external entity reference, line 2)"}),
    [](const testing::TestParamInfo<ErrorCase>& info) {
        // GoogleTest allows only letters, digits and underscores in these names and needs them to
        // be unique, so "root attribute" becomes root_attribute. Labels that differ only in
        // punctuation would collide.
        std::string name;
        // The cast is needed because isalnum is undefined for negative char values.
        for (const char* c = info.param.what; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// For refused values the expected number is not looked at; the rows have 0 there.
struct ReaderCase {
    const char* value;
    bool ok;
    int expected;
};

// The readers are called on a parser of their own; they name its element.
class AttributeReaders : public testing::Test {
protected:
    // Declared before the parser, which receives its address: members are built in this order and
    // destroyed in reverse, so the list outlives the parser.
    std::vector<std::unique_ptr<peo::Dialog>> dialogs;
    peo::PadEntryOptionsParser parser{&dialogs};
};

// Runs a reader over the cases: accepted values give the expected result,
// refused ones the reader's message naming the element, attribute and value.
template <typename Reader>
void expectReader(Reader read, const char* kind, const char* attribute, const std::vector<ReaderCase>& cases)
{
    // One loop serves all three readers, because each caller wraps its reader in a lambda that
    // returns an int.
    for (const ReaderCase& c : cases) {
        try {
            // A refused value leaves through the exception, so the two checks below run only for
            // accepted ones.
            const int result = read(attribute, c.value);
            // Reports a value that should have been refused but came back with a result.
            EXPECT_TRUE(c.ok) << "accepted " << c.value;
            EXPECT_EQ(result, c.expected) << c.value;
        } catch (const peo::XmlError& e) {
            EXPECT_FALSE(c.ok) << "refused " << c.value;
            // The message repeats the value exactly as given, blanks included, and ends with a
            // line break.
            EXPECT_EQ(std::string(e.what()), std::string("<PadEntryOptions>: invalid ") + kind + " attribute " +
                                                 attribute + "=" + c.value + "\n");
        }
    }
}

TEST_F(AttributeReaders, Integers)
{
    // Covers both ends of the int range and the first value beyond each. The smallest int is
    // written as -2147483647 - 1 because 2147483648 does not fit an int before the sign is
    // applied. Blanks around the number are accepted, blanks inside it are not, and "0x10" shows
    // that only decimal digits count.
    expectReader([this](const char* a, const char* v) { return parser.readInteger(a, v); }, "integer", "Left",
                 {
                     {"0", true, 0},          {" -5 ", true, -5},        {"+7\t\r\n", true, 7},
                     {"\v12", true, 12},      {"2147483647", true, 2147483647},
                     {"-2147483648", true, -2147483647 - 1},             {"2147483648", false, 0},
                     {"-2147483649", false, 0},                          {"99999999999999999999999", false, 0},
                     {"12px", false, 0},      {"", false, 0},            {" ", false, 0},
                     {"-", false, 0},         {"0x10", false, 0},        {"1 2", false, 0},
                     {"1.5", false, 0},
                 });
}

TEST_F(AttributeReaders, Booleans)
{
    // Digits are judged by their value, so "+1" is true while 2 and -1 are refused. Words must
    // match in lower case, and nothing but blanks may follow them.
    expectReader([this](const char* a, const char* v) { return parser.readBoolean(a, v) ? 1 : 0; }, "boolean",
                 "Pen",
                 {
                     {"true", true, 1},   {" true ", true, 1},  {"\tfalse\n", true, 0}, {"1", true, 1},
                     {" 0 ", true, 0},    {"+1", true, 1},      {"2", false, 0},        {"-1", false, 0},
                     {"yes", false, 0},   {"True", false, 0},   {"truex", false, 0},    {"", false, 0},
                     {"false true", false, 0},
                 });
}

TEST_F(AttributeReaders, Colours)
{
    // The digits after # are read as one hexadecimal number of any length up to 0xFFFFFF: "#FF"
    // gives 0x0000FF and is not widened to six digits, and "#1000000" is the first value too
    // large. A blank or a sign directly after # is refused.
    expectReader([this](const char* a, const char* v) { return parser.readColor(a, v); }, "color", "Color",
                 {
                     {"#102030", true, 0x102030}, {" #00FF00 ", true, 0x00FF00}, {"#FF", true, 0xFF},
                     {"#ffffff", true, 0xFFFFFF}, {"#0", true, 0},               {"#1000000", false, 0},
                     {"102030", false, 0},        {"# 1", false, 0},             {"#", false, 0},
                     {"#xyz", false, 0},          {"#12 x", false, 0},           {"#-1", false, 0},
                     {"#FFFFFFFFFFFFFFFFFFFF", false, 0},
                 });
}

// Calls the handlers by hand, because expat finds a mismatched tag itself, as the error 7 row in
// the table shows, and a document would not get as far as this check.
TEST_F(AttributeReaders, AnEndTagOfAnotherElementIsRefused)
{
    // A list holding only the terminating null stands for an element without attributes.
    const char* attributes[] = {nullptr};
    // Opens the root first, so that the end tag meets a parser that has started.
    parser.startElement("PadEntryOptions", attributes);
    try {
        parser.endElement("Dialog");
        // Reached only if endElement did not throw; without this line the test would pass
        // silently.
        ADD_FAILURE() << "accepted";
    } catch (const peo::XmlError& e) {
        EXPECT_STREQ(e.what(), "<PadEntryOptions>: unexpected end tag </Dialog>");
    }
}

TEST(PadEntryOptions, BlankTextBetweenChildrenIsAccepted)
{
    // Puts spaces, tabs and both kinds of line break between the elements at root and dialog
    // level. This is the counterpart of the "text in dialog" row, where a single x among the
    // blanks is refused.
    EXPECT_TRUE(parse("<PadEntryOptions> \t\r\n<Dialog>\n\t" + std::string(kImage) + " \n" + kButton +
                      "\r\n</Dialog> </PadEntryOptions>")
                    .ok);
}

}  // namespace
