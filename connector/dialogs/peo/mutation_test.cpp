// Random mutations of valid documents: parsing and converting them must end
// in a result or an error text, never in a crash, a hang or a leak (the
// sanitizers watch).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "connector/dialogs/peo/convert_xml.h"
#include "connector/dialogs/peo/pad_entry_options.h"
#include "connector/dialogs/peo/testing/peo_test_support.h"
#include "platform/testing/round_budget.h"

namespace {

// The first seed has a compressed picture, a capture area, a button and a schema location. The
// second has a plain image, the largest int as a coordinate and a blank CDATA section, so both
// kinds of image get mutated.
std::vector<std::string> seedDocuments()
{
    const std::string picture = peotest::base64(peotest::zlibCompress(peotest::picture(8, 6, 0x2040A0)));
    return {
        "<?xml version=\"1.0\"?>\n<PadEntryOptions xmlns:xsi=\"x\" xsi:noNamespaceSchemaLocation=\"p.xsd\">\n"
        "<Dialog>\n<Image Decode=\"Base64,zlib\" MarginColor=\"#FFFFFF\">" + picture + "</Image>\n"
        "<Capture><Area Left=\"0\" Top=\"0\" Right=\"7\" Bottom=\"5\"/></Capture>\n"
        "<Button Left=\"1\" Top=\"1\" Right=\"3\" Bottom=\"3\" Action=\"OKAction\" Pen=\"true\" Mouse=\"0\"/>\n"
        "</Dialog>\n</PadEntryOptions>\n",
        "<PadEntryOptions><Dialog><EmptyImage Width=\"640\" Height=\"480\" Color=\"#00FF00\"/>"
        "<Button Left=\"-5\" Top=\"2147483647\" Right=\"0\" Bottom=\"0\" Action=\"EraseAction\"/>"
        "<![CDATA[ ]]></Dialog></PadEntryOptions>",
    };
}

// Pieces of markup that random bytes would rarely form. "\xC3" alone starts a UTF-8 sequence that
// is never finished, and "&e;" has a meaning only when the DOCTYPE piece also got into the
// document.
const char* const kFragments[] = {"<", ">", "/", "\"", "=", "&", ";", "<![CDATA[", "]]>", "<Dialog>",
                                  "</Dialog>", "<Button ", "<Area ", "<Capture>", "#", "-", "0", "\xC3",
                                  "\n", "<!DOCTYPE d [<!ENTITY e \"ee\">]>", "&e;", "&#0;", "\x00"};

// Applies one to four random edits to its own copy of the document, so the seeds stay as they are.
std::string mutate(std::string document, std::mt19937& random)
{
    const int steps = 1 + static_cast<int>(random() % 4);
    // An edit can leave the document empty. The loop must stop then, because the position is taken
    // modulo the size and a modulus of zero is undefined.
    for (int i = 0; i < steps && !document.empty(); ++i) {
        const size_t at = random() % document.size();
        switch (random() % 5) {
        case 0:
            document[at] = static_cast<char>(random());
            break;
        case 1:
            // Removes 1 to 16 bytes; erase cuts the count off at the end of the string.
            document.erase(at, 1 + random() % 16);
            break;
        case 2: {
            const char* fragment = kFragments[random() % std::size(kFragments)];
            // The last fragment is a single zero byte, whose measured length is 0. Raising the
            // length to at least 1 inserts that byte instead of nothing.
            document.insert(at, fragment, std::max<size_t>(1, std::char_traits<char>::length(fragment)));
            break;
        }
        case 3: {
            const size_t from = random() % document.size();
            // Copies 1 to 64 bytes of the document to another place, which can repeat attributes
            // or whole elements. substr makes a separate string first, so the insertion does not
            // read from the text it is moving.
            document.insert(at, document.substr(from, 1 + random() % 64));
            break;
        }
        default:
            // Cuts the document off at the position, possibly down to nothing.
            document.resize(at);
            break;
        }
    }
    return document;
}

TEST(Mutation, DocumentsEndInAResultOrAnErrorText)
{
    const std::vector<std::string> seeds = seedDocuments();
    // The fixed seed gives the same sequence of documents on each run, so a failure can be
    // repeated.
    std::mt19937 random(20261214);
    const harvox::testing::RoundBudget budget(500, 20000, std::chrono::seconds(8));
    int runs = 0;
    int accepted = 0;
    for (; budget.more(runs); ++runs) {
        const std::string document = mutate(seeds[runs % seeds.size()], random);
        const int length = static_cast<int>(document.size());
        peo::PadEntryOptions options;
        if (options.parse(document.data(), length)) {
            ++accepted;
            // An accepted document must have passed both completeness checks, so exactly one
            // dialog with an image is there.
            ASSERT_EQ(options.dialogs.size(), 1u);
            ASSERT_NE(options.dialogs[0]->image, nullptr);
            std::string bytes;
            std::string error;
            // The cast gives null for an EmptyImage. The result of decode is ignored, since a
            // mutated picture may well fail to decode; the call only has to come back.
            if (auto* image = dynamic_cast<peo::Image*>(options.dialogs[0]->image.get()))
                image->decode(&bytes, &error);
        } else {
            // rfind with position 0 can match only at the start, so this tests for the prefix.
            ASSERT_EQ(options.getErrorText().rfind("cannot parse PadEntryOptions: ", 0), 0u);
        }
        std::string error;
        std::unique_ptr<de::quorvel::nubex::JsonValue> json(
            convertXmlToJson(document.data(), length, runs % 2 == 0, &error));
        ASSERT_TRUE(json != nullptr || !error.empty());
        // Writes the value out as text as well, so that the whole converted tree is visited.
        if (json)
            peotest::jsonText(*json);
    }
    EXPECT_GT(runs, 500);
    // Guards the test itself: if no mutated document were accepted, the checks on the model above
    // would never run.
    EXPECT_GT(accepted, 0);
}

}  // namespace
