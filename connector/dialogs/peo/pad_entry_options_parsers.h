#pragma once
// One parser per element of a PadEntryOptions document, each filling one
// model object. PadEntryOptionsParser is the top-level parser; the others
// are nested parsers that their parent creates for a sub-element and that
// delete themselves at its end tag.
#include <memory>
#include <string>
#include <vector>

#include "connector/dialogs/peo/pad_entry_options.h"
#include "connector/dialogs/peo/pad_entry_options_xml_base.h"

namespace peo {

class PadEntryOptionsParser : public PadEntryOptionsXmlBase {
public:
    explicit PadEntryOptionsParser(std::vector<std::unique_ptr<Dialog>>* dialogs);

    void startElement(const char* name, const char** attributes) override;
    void checkComplete() override;

private:
    void readNamespaceAttributes(const char** attributes);

    std::vector<std::unique_ptr<Dialog>>* mDialogs;
};

class DialogParser : public PadEntryOptionsXmlBase {
public:
    DialogParser(XmlParser* parent, Dialog* dialog);

    void startElement(const char* name, const char** attributes) override;
    void checkComplete() override;

private:
    [[noreturn]] void throwNotAllowed(const char* element) const;

    Dialog* mDialog;
    bool mImageSeen = false;
    bool mCaptureSeen = false;
    bool mButtonSeen = false;
};

class CaptureParser : public PadEntryOptionsXmlBase {
public:
    CaptureParser(XmlParser* parent, Capture* capture);

    void startElement(const char* name, const char** attributes) override;

private:
    Capture* mCapture;
};

// The elements without children: each reads its attributes into its target
// and refuses every sub-element.
class LeafParser : public PadEntryOptionsXmlBase {
public:
    using PadEntryOptionsXmlBase::PadEntryOptionsXmlBase;

    void startElement(const char* name, const char** attributes) override;

protected:
    virtual void readOwnAttributes(const char** attributes) = 0;
};

class ImageParser : public LeafParser {
public:
    ImageParser(XmlParser* parent, Image* image);

    // The picture's text, CDATA and blanks included, unchanged.
    void characterData(const char* text, int length) override;

private:
    void readOwnAttributes(const char** attributes) override;

    Image* mImage;
};

class EmptyImageParser : public LeafParser {
public:
    EmptyImageParser(XmlParser* parent, EmptyImage* image);

private:
    void readOwnAttributes(const char** attributes) override;

    EmptyImage* mImage;
};

class AreaParser : public LeafParser {
public:
    AreaParser(XmlParser* parent, Area* area);

private:
    void readOwnAttributes(const char** attributes) override;

    Area* mArea;
};

class ButtonParser : public LeafParser {
public:
    ButtonParser(XmlParser* parent, Button* button);

private:
    void readOwnAttributes(const char** attributes) override;

    Button* mButton;
};

}  // namespace peo
