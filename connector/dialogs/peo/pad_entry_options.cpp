#include "connector/dialogs/peo/pad_entry_options.h"

#include "connector/dialogs/peo/pad_entry_options_parsers.h"
#include "foundation/base/format_to_memory.h"

namespace peo {

bool PadEntryOptions::parse(const char* document, int length)
{
    using de::quorvel::nubex::formatString;
    mErrorText.clear();
    dialogs.clear();
    // The parser chain is destroyed on every way out; the dialogs created
    // before a failure stay in the list.
    PadEntryOptionsParser parser(&dialogs);
    try {
        if (parser.parse(document, length) == XML_STATUS_OK)
            return true;
        const XML_Error code = XML_GetErrorCode(parser.getParser());
        mErrorText = formatString("cannot parse PadEntryOptions: error %d (%s, line %d)", static_cast<int>(code),
                                  XML_ErrorString(code), static_cast<int>(parser.getLineNumber()));
    } catch (const XmlError& error) {
        mErrorText = formatString("cannot parse PadEntryOptions: %s (line %d)", error.what(),
                                  static_cast<int>(parser.getLineNumber()));
    }
    return false;
}

}  // namespace peo
