/*
 * Routes expat's C callbacks to whichever parser object in a chain currently receives events. The
 * expat user data points to that receiver: constructing a nested parser redirects it, and
 * destroying that parser points it back to the parent. The callbacks go through deliver, which
 * catches exceptions and stores the first one in the top-level parser. parse rethrows it once
 * expat has returned.
 */
#include "foundation/xml/xml_parser.h"

#include <new>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

XmlParser::XmlParser()
    : mWantsCharacterData(false),
      mParser(XML_ParserCreate(nullptr)),
      mParent(nullptr),
      mChild(nullptr),
      mRoot(this),
      mDepth(1),
      mErrorLine(0)
{
    if (mParser == nullptr) {
        throw std::bad_alloc();
    }
    // The pointer is stored as XmlParser*, the type deliver casts back to.
    XML_SetUserData(mParser, this);
    XML_SetElementHandler(mParser, onStartElement, onEndElement);
    XML_SetExternalEntityRefHandler(mParser, onExternalEntityRef);
}

XmlParser::XmlParser(XmlParser* parent)
    : mWantsCharacterData(false),
      mParser(parent->mParser),
      mParent(parent),
      mChild(nullptr),
      mRoot(parent->mRoot),
      mDepth(parent->mDepth + 1),
      mErrorLine(0)
{
    // A chain as deep as the document's nesting would make its release
    // recurse without bound.
    if (mDepth > kMaxNestingDepth) {
        // Thrown before the parent or expat is touched, so the parent goes on receiving events.
        throw FormatLimitExceeded("XmlParser::XmlParser(): too many nested parsers");
    }
    XML_SetUserData(mParser, this);
    // The flag is still false here, so this removes the parent's text handlers; a subclass that
    // wants text installs them again.
    setCharacterHandlers();
    parent->mChild = this;
}

XmlParser::~XmlParser()
{
    if (mChild != nullptr) {
        XmlParser* child = mChild;
        // Unlinking first makes the child's destructor skip the handover below, so no events or
        // nestedParserDone reach a parser that is being destroyed.
        mChild = nullptr;
        delete child;
    }
    if (mParent == nullptr) {
        XML_ParserFree(mParser);
    } else if (mParent->mChild == this) {
        mParent->mChild = nullptr;
        // The receiver and its handlers are restored before nestedParserDone, which may therefore
        // start another nested parser.
        XML_SetUserData(mParser, mParent);
        mParent->setCharacterHandlers();
        try {
            mParent->nestedParserDone();
        } catch (...) {
            // A destructor must not let an exception out, so it is kept for parse like one thrown
            // by an event.
            mRoot->stopWith(std::current_exception());
        }
    }
}

void XmlParser::startElement(const char*, const char**) {}

void XmlParser::characterData(const char*, int) {}

void XmlParser::endElement(const char*) {}

void XmlParser::startCdataSection() {}

void XmlParser::endCdataSection() {}

void XmlParser::nestedParserDone() {}

bool XmlParser::externalEntityRef(const char*, const char*, const char*, const char*)
{
    // Documents come from outside: they must not make the parser reach for
    // other files or addresses.
    return false;
}

void XmlParser::setCharacterHandlers()
{
    // The handlers belong to the expat parser the whole chain shares, so they have to be set anew
    // whenever the receiver changes.
    if (mWantsCharacterData) {
        XML_SetCharacterDataHandler(mParser, onCharacterData);
        XML_SetCdataSectionHandler(mParser, onStartCdata, onEndCdata);
    } else {
        XML_SetCharacterDataHandler(mParser, nullptr);
        XML_SetCdataSectionHandler(mParser, nullptr, nullptr);
    }
}

XML_Status XmlParser::parse(const char* text, int length)
{
    // A text of 12 bytes takes two calls, the second empty and final; length 0 makes this single
    // call final.
    XML_Status status = XML_Parse(mParser, text, length, length == 0);
    if (status == XML_STATUS_OK && length != 0) {
        status = XML_Parse(mParser, "", 0, 1);
    }
    if (mRoot->mPendingError) {
        std::exception_ptr error = mRoot->mPendingError;
        // Cleared so that the exception is rethrown once; mErrorLine remains for getLineNumber.
        mRoot->mPendingError = nullptr;
        std::rethrow_exception(error);
    }
    return status;
}

XML_Size XmlParser::getLineNumber() const
{
    return mRoot->mErrorLine != 0 ? mRoot->mErrorLine : XML_GetCurrentLineNumber(mParser);
}

void XmlParser::stopWith(std::exception_ptr error)
{
    // The first error wins, and its line is read before expat is stopped.
    if (!mPendingError) {
        mPendingError = error;
        mErrorLine = XML_GetCurrentLineNumber(mParser);
    }
    // Expat still calls the end handler of an empty element whose start
    // handler stopped it; without handlers nothing more is delivered and the
    // position stays at the failed event.
    XML_SetElementHandler(mParser, nullptr, nullptr);
    XML_SetCharacterDataHandler(mParser, nullptr);
    XML_SetCdataSectionHandler(mParser, nullptr, nullptr);
    XML_StopParser(mParser, XML_FALSE);
}

template <typename Event>
bool XmlParser::deliver(void* userData, Event event)
{
    XmlParser* self = static_cast<XmlParser*>(userData);
    XmlParser* root = self->mRoot;  // the receiver may delete itself
    // Callbacks that still arrive after an error are dropped, so no event operation runs on a
    // failed parse.
    if (root->mPendingError) {
        return false;
    }
    try {
        event(self);
        return true;
    } catch (...) {
        root->stopWith(std::current_exception());
        return false;
    }
}

void XMLCALL XmlParser::onStartElement(void* userData, const XML_Char* name, const XML_Char** attributes)
{
    deliver(userData, [&](XmlParser* p) { p->startElement(name, attributes); });
}

void XMLCALL XmlParser::onEndElement(void* userData, const XML_Char* name)
{
    deliver(userData, [&](XmlParser* p) { p->endElement(name); });
}

void XMLCALL XmlParser::onCharacterData(void* userData, const XML_Char* text, int length)
{
    deliver(userData, [&](XmlParser* p) { p->characterData(text, length); });
}

void XMLCALL XmlParser::onStartCdata(void* userData)
{
    deliver(userData, [](XmlParser* p) { p->startCdataSection(); });
}

void XMLCALL XmlParser::onEndCdata(void* userData)
{
    deliver(userData, [](XmlParser* p) { p->endCdataSection(); });
}

int XMLCALL XmlParser::onExternalEntityRef(XML_Parser parser, const XML_Char* context, const XML_Char* base,
                                           const XML_Char* systemId, const XML_Char* publicId)
{
    bool accepted = false;
    // Expat passes its own parser as the first argument here, not the user data, so the receiver
    // is looked up. If the operation throws, accepted stays false and expat gets an error.
    const bool delivered = deliver(XML_GetUserData(parser), [&](XmlParser* p) {
        accepted = p->externalEntityRef(context, base, systemId, publicId);
    });
    return delivered && accepted ? XML_STATUS_OK : XML_STATUS_ERROR;
}

}  // namespace de::quorvel::nubex
