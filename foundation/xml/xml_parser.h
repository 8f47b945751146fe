#pragma once
// Event-driven XML parser base over expat. A subclass overrides the events it
// needs. For a sub-element, a parser can hand the events over to a nested
// parser, which works on the same expat parser until its element ends and
// then gives them back, so that each element type is parsed by a small class
// of its own:
//
//   void startElement(const char* name, const char** attributes) override {
//       if (isChild(name)) {
//           auto* nested = new ChildParser(this);   // takes over the events
//           nested->startElement(name, attributes);
//       }
//   }
//   // ChildParser::endElement of its own element: finish, then `delete this`;
//   // the parent's nestedParserDone() follows.
//
// Names, attributes and text are UTF-8. Exceptions thrown by event operations
// stop the parse and leave parse() unchanged, never through expat's frames.
#include <expat.h>

#include <exception>

#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

class XmlParser : private NonCopyable {
public:
    // The most parsers one chain may hold, the top-level parser included.
    static constexpr int kMaxNestingDepth = 256;

    // A top-level parser with an expat parser of its own; std::bad_alloc
    // when expat cannot create one.
    XmlParser();

    // A nested parser that takes the events over from parent (the parser that
    // currently receives them) and belongs to it. Throws FormatLimitExceeded
    // when the chain would grow beyond kMaxNestingDepth.
    explicit XmlParser(XmlParser* parent);

    virtual ~XmlParser();

    // attributes: null-terminated array of alternating names and values, in
    // document order.
    virtual void startElement(const char* name, const char** attributes);
    // One chunk of text, not NUL-terminated; a run of text may come in
    // several chunks. Also the text inside CDATA sections.
    virtual void characterData(const char* text, int length);
    virtual void endElement(const char* name);
    virtual void startCdataSection();
    virtual void endCdataSection();
    // The nested parser of this one has ended; the events are back here.
    virtual void nestedParserDone();
    // An external entity reference; false (the default) makes expat stop
    // with its external-entity error. Nothing is ever fetched.
    virtual bool externalEntityRef(const char* context, const char* base, const char* systemId,
                                   const char* publicId);

    // Installs the character-data and CDATA handlers when the flag is set,
    // removes them otherwise. Subclasses that want text set the flag and call
    // this after the base constructor.
    void setCharacterHandlers();

    // Parses a whole document: the text (final when its length is 0), then
    // an empty final call when that succeeded. The result is expat's; on
    // XML_STATUS_ERROR read XML_GetErrorCode, XML_ErrorString and
    // XML_GetCurrentLineNumber from getParser(). An exception thrown by an
    // event operation is rethrown here, with expat stopped at that event.
    XML_Status parse(const char* text, int length);

    // The line of the current event: after an event operation has thrown,
    // the line where that event began (expat itself moves on to the end of a
    // tag before it stops); otherwise XML_GetCurrentLineNumber.
    XML_Size getLineNumber() const;

    // The expat parser that this parser and its chain work on.
    XML_Parser getParser() const { return mParser; }

protected:
    bool mWantsCharacterData;

private:
    static void XMLCALL onStartElement(void* userData, const XML_Char* name, const XML_Char** attributes);
    static void XMLCALL onEndElement(void* userData, const XML_Char* name);
    static void XMLCALL onCharacterData(void* userData, const XML_Char* text, int length);
    static void XMLCALL onStartCdata(void* userData);
    static void XMLCALL onEndCdata(void* userData);
    static int XMLCALL onExternalEntityRef(XML_Parser parser, const XML_Char* context, const XML_Char* base,
                                           const XML_Char* systemId, const XML_Char* publicId);

    // Runs an event operation on the parser that receives the events; an
    // exception is kept for parse() and stops expat.
    template <typename Event>
    static bool deliver(void* userData, Event event);
    void stopWith(std::exception_ptr error);

    XML_Parser mParser;
    XmlParser* mParent;
    XmlParser* mChild;
    XmlParser* mRoot;
    int mDepth;
    std::exception_ptr mPendingError;  // kept by the top-level parser
    XML_Size mErrorLine;               // likewise: where the exception arose
};

}  // namespace de::quorvel::nubex
