/*
 * Tests XmlParser, which runs on expat, through small subclasses that log, hand over or throw from
 * its event callbacks. A nested parser is created on the heap with its parent as constructor
 * argument, takes the events from then on and deletes itself in endElement, after which the parent
 * gets nestedParserDone. The Recorders of one chain write to a single vector, so the log shows the
 * order of events across parsers.
 */
#include "foundation/xml/xml_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/base/exception.h"

namespace {

using de::quorvel::nubex::FormatLimitExceeded;
using de::quorvel::nubex::XmlParser;

// Writes every event it receives into a shared log, prefixed with its name.
// An element named in `handOver` goes to a nested Recorder of that name;
// an element named `failOn` throws from startElement.
class Recorder : public XmlParser {
public:
    struct Setup {
        std::vector<std::string>* log;
        bool wantsText;
        std::string handOver;
        bool nestedWantsText;
        std::string failOn;
    };

    explicit Recorder(const Setup& setup, const std::string& name = "top") : mSetup(setup), mName(name)
    {
        init(setup.wantsText);
    }
    // Copies the parent's Setup, so the nested parser logs to the same vector and reacts to the
    // same element names; only the choice of text has a flag of its own.
    Recorder(Recorder* parent, const std::string& name)
        : XmlParser(parent), mSetup(parent->mSetup), mName(name)
    {
        init(mSetup.nestedWantsText);
    }

    void startElement(const char* name, const char** attributes) override
    {
        if (mSetup.failOn == name) {
            throw std::runtime_error(std::string("bad element ") + name);
        }
        // A nested parser keeps the start of its own element.
        if (mSetup.handOver == name && (mLevel > 0 || mName == "top")) {
            // The new parser has mLevel 0 and a name other than "top", so the condition above is
            // false for it and it logs the element instead of handing it over again. This parser's
            // mLevel stays as it is, because the matching end goes to the nested one.
            auto* nested = new Recorder(this, mName + "/" + std::to_string(++mNestedCount));
            nested->startElement(name, attributes);
            return;
        }
        std::string line = "start " + std::string(name);
        // Names and values alternate up to a null pointer, hence the step of two.
        for (const char** a = attributes; *a != nullptr; a += 2) {
            line += std::string(" ") + a[0] + "=" + a[1];
        }
        add(line);
        ++mLevel;
    }
    void characterData(const char* text, int length) override { add("text " + std::string(text, size_t(length))); }
    void endElement(const char* name) override
    {
        add("end " + std::string(name));
        // Level zero again means that the element this parser was created for has ended; no member
        // may be touched after the delete. The top parser lives on the stack and is kept from this
        // by its name.
        if (--mLevel == 0 && mName != "top") {
            delete this;
        }
    }
    void startCdataSection() override { add("cdata{"); }
    void endCdataSection() override { add("}cdata"); }
    void nestedParserDone() override { add("done"); }

private:
    void init(bool wantsText)
    {
        // Set before setCharacterHandlers(), which takes no argument and so has to find the choice
        // in the member.
        mWantsCharacterData = wantsText;
        setCharacterHandlers();
    }
    void add(const std::string& line) { mSetup.log->push_back(mName + ": " + line); }

    Setup mSetup;
    std::string mName;
    int mLevel = 0;
    int mNestedCount = 0;
};

std::vector<std::string> parseAll(const std::string& text, Recorder::Setup setup)
{
    // Declared before the parser and so destroyed after it. Callers pass nullptr for the log,
    // since the by-value setup gets its pointer here.
    std::vector<std::string> log;
    setup.log = &log;
    Recorder parser(setup);
    EXPECT_EQ(parser.parse(text.data(), int(text.size())), XML_STATUS_OK)
        << XML_ErrorString(XML_GetErrorCode(parser.getParser()));
    return log;
}

// Merges the chunks of each run of text, which expat may split.
std::vector<std::string> joined(const std::vector<std::string>& log)
{
    std::vector<std::string> out;
    for (const std::string& line : log) {
        // The prefix up to the end of ": text " is colon + 7 characters long and includes the
        // parser's name. So "top: text x", "top: text &" and "top: text y" become "top: text x&y",
        // while text of "top/1" is not added to text of "top".
        const size_t colon = line.find(": text ");
        if (colon != std::string::npos && !out.empty() && out.back().compare(0, colon + 7, line, 0, colon + 7) == 0) {
            out.back() += line.substr(colon + 7);
        } else {
            out.push_back(line);
        }
    }
    return out;
}

using Log = std::vector<std::string>;

TEST(XmlParser, DeliversElementsAttributesInOrderAndTextByTheFlag)
{
    const std::string doc = "<r b=\"2\" a=\"1\">x&amp;y<![CDATA[<raw>]]><e/>\xC3\xA4</r>";
    EXPECT_EQ(parseAll(doc, {nullptr, false, "", false, ""}),
              (Log{"top: start r b=2 a=1", "top: start e", "top: end e", "top: end r"}));
    EXPECT_EQ(joined(parseAll(doc, {nullptr, true, "", false, ""})),
              (Log{"top: start r b=2 a=1", "top: text x&y", "top: cdata{", "top: text <raw>", "top: }cdata",
                   "top: start e", "top: end e", "top: text \xC3\xA4", "top: end r"}));
}

TEST(XmlParser, NestedParsersTakeTheEventsAndGiveThemBack)
{
    // The two c elements go to two parsers in turn, the second made after the first has deleted
    // itself. Texts a and d belong to top, and b, c and e to the nested parsers, so each flag
    // setting below shows one group only.
    const std::string doc = "<r>a<c k=\"v\">b<d>c</d></c>d<c>e</c></r>";
    // Text goes to whichever parser wants it while that parser has the events.
    EXPECT_EQ(joined(parseAll(doc, {nullptr, true, "c", false, ""})),
              (Log{"top: start r", "top: text a", "top/1: start c k=v", "top/1: start d", "top/1: end d",
                   "top/1: end c", "top: done", "top: text d", "top/2: start c", "top/2: end c", "top: done",
                   "top: end r"}));
    EXPECT_EQ(joined(parseAll(doc, {nullptr, false, "c", true, ""})),
              (Log{"top: start r", "top/1: start c k=v", "top/1: text b", "top/1: start d", "top/1: text c",
                   "top/1: end d", "top/1: end c", "top: done", "top/2: start c", "top/2: text e", "top/2: end c",
                   "top: done", "top: end r"}));
}

TEST(XmlParser, DestroyingTheTopReleasesAnActiveChain)
{
    Log log;
    {
        Recorder parser({&log, true, "c", true, ""});
        const std::string partial = "<r><c><c><c>text";  // three nested parsers still active
        // Not final: the document is left unfinished.
        ASSERT_EQ(XML_Parse(parser.getParser(), partial.data(), int(partial.size()), 0), XML_STATUS_OK);
    }
    // The text may have been logged too, so only the first four lines are fixed. A done line would
    // mean that a parent was notified while the chain was torn down.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(Log(log.begin(), log.begin() + 4),
              (Log{"top: start r", "top/1: start c", "top/1/1: start c", "top/1/1/1: start c"}));
    for (const std::string& line : log) {
        EXPECT_EQ(line.find(": done"), std::string::npos) << line;
    }
}

TEST(XmlParser, ExpatErrorsReachTheOwner)
{
    const struct {
        std::string doc;
        XML_Error code;
        const char* text;
        XML_Size line;
    } cases[] = {
        {"", XML_ERROR_NO_ELEMENTS, "no element found", 1},
        {"<r>\n<a>\n</b></r>", XML_ERROR_TAG_MISMATCH, "mismatched tag", 3},
        {"<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n<r>&e;</r>", XML_ERROR_EXTERNAL_ENTITY_HANDLING,
         "error in processing external entity reference", 2},
        {"<!DOCTYPE r [\n"
         " <!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
         " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
         " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
         " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
         " <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
         " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
         " <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
         "]>\n<r>&g;</r>",
         XML_ERROR_AMPLIFICATION_LIMIT_BREACH, "limit on input amplification factor (from DTD and entities) breached",
         10},
    };
    for (const auto& c : cases) {
        Log log;
        Recorder parser({&log, true, "", false, ""});
        EXPECT_EQ(parser.parse(c.doc.data(), int(c.doc.size())), XML_STATUS_ERROR);
        const XML_Error code = XML_GetErrorCode(parser.getParser());
        EXPECT_EQ(code, c.code);
        EXPECT_STREQ(XML_ErrorString(code), c.text);
        EXPECT_EQ(XML_GetCurrentLineNumber(parser.getParser()), c.line);
        EXPECT_EQ(parser.getLineNumber(), c.line);
    }
}

TEST(XmlParser, AcceptedExternalEntitiesAreSkipped)
{
    class Accepting : public XmlParser {
    public:
        bool externalEntityRef(const char*, const char*, const char* systemId, const char*) override
        {
            // Nothing is loaded here; the identifier is only kept for the check, and returning
            // true lets the parse go on without the entity's content.
            seen = systemId;
            return true;
        }
        std::string seen;
    } parser;
    const std::string doc = "<!DOCTYPE r [<!ENTITY e SYSTEM \"other.xml\">]><r>&e;</r>";
    EXPECT_EQ(parser.parse(doc.data(), int(doc.size())), XML_STATUS_OK);
    EXPECT_EQ(parser.seen, "other.xml");
}

TEST(XmlParser, ExceptionsReachTheCallerAtTheirLine)
{
    const std::string docs[] = {
        "<r>\n<a/>\n<bad\n x=\"1\"/>\n<b/></r>",            // empty element: expat would report its end too
        "<r>\n<c>\n<a/>\n<bad>text</bad><b/></c></r>",      // inside a nested parser
    };
    for (const std::string& doc : docs) {
        Log log;
        Recorder parser({&log, false, "c", false, "bad"});
        try {
            parser.parse(doc.data(), int(doc.size()));
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "bad element bad");
        }
        EXPECT_EQ(parser.getLineNumber(), doc == docs[0] ? 3u : 4u);
        // The last seven characters are ": end a", without the parser's name, which differs
        // between the documents. Nothing may be logged after the exception.
        EXPECT_EQ(log.back().substr(log.back().size() - 7), ": end a") << log.back();
    }
}

TEST(XmlParser, ExceptionsFromNestedParserDoneReachTheCaller)
{
    class Failing : public XmlParser {
    public:
        Failing() = default;
        explicit Failing(Failing* parent) : XmlParser(parent) {}
        void startElement(const char* name, const char** attributes) override
        {
            if (std::strcmp(name, "c") == 0 && !nested) {
                (new Failing(this))->begin(name, attributes);
            }
        }
        void endElement(const char*) override
        {
            if (nested) {
                delete this;
            }
        }
        void nestedParserDone() override { throw std::logic_error("done failed"); }

    private:
        void begin(const char*, const char**) { nested = true; }
        bool nested = false;
    } parser;
    const std::string doc = "<r>\n<c/>\n<c/></r>";
    EXPECT_THROW(parser.parse(doc.data(), int(doc.size())), std::logic_error);
    EXPECT_EQ(parser.getLineNumber(), 2u);
}

TEST(XmlParser, NestingDepthIsBounded)
{
    // The top parser counts towards the limit: with kMaxNestingDepth - 1 nested parsers the
    // document is accepted, with one more it is not.
    for (int depth : {XmlParser::kMaxNestingDepth - 1, XmlParser::kMaxNestingDepth}) {
        std::string doc = "<r>";
        for (int i = 0; i < depth; ++i) {
            doc += "<c>";
        }
        for (int i = 0; i < depth; ++i) {
            doc += "</c>";
        }
        doc += "</r>";
        Log log;
        // Every <c> is handed to a new parser nested in the one before.
        class Chain : public XmlParser {
        public:
            Chain() = default;
            explicit Chain(Chain* parent) : XmlParser(parent), nested(true) {}
            void startElement(const char* name, const char**) override
            {
                if (std::strcmp(name, "c") == 0) {
                    // No pointer is kept: the new parser frees itself when its own c ends, so the
                    // end tags take the chain down from the innermost parser outwards.
                    new Chain(this);
                }
            }
            void endElement(const char*) override
            {
                if (nested) {
                    delete this;
                }
            }
            bool nested = false;
        } parser;
        if (depth < XmlParser::kMaxNestingDepth) {
            EXPECT_EQ(parser.parse(doc.data(), int(doc.size())), XML_STATUS_OK);
        } else {
            EXPECT_THROW(parser.parse(doc.data(), int(doc.size())), FormatLimitExceeded);
            EXPECT_EQ(parser.getLineNumber(), 1u);
        }
    }
}

}  // namespace
