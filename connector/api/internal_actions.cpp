/*
 * Answers a probe from a non-TCP connection by searching window titles for a marker built from the
 * request's nonce. The dispatcher hands on the whole request value; the nonce is checked and
 * widened to UTF-16 before the windows are listed. Bad input or a failed listing yields an error
 * object in place of a count.
 */
#include "connector/api/internal_actions.h"

#include <memory>
#include <vector>

#include "connector/common/api_error.h"
#include "foundation/base/exception.h"
#include "foundation/net/tcp_connection.h"
#include "foundation/text/unicode_string16.h"
#include "platform/windows/window_titles.h"

namespace {

// A nonce shorter than this is too easy to guess.
const size_t kMinNonceLength = 8;
// What a 512-unit title buffer holds besides its terminator.
const size_t kMaxTitleLength = 511;

}  // namespace

void countMarkedWindow(const std::u16string& title, const std::u16string& pattern, unsigned* count)
{
    // The cut comes before the search, so a 13-unit marker behind 500 other units loses its last
    // two and is not found.
    const std::u16string shown = title.substr(0, kMaxTitleLength);
    // An empty pattern is found in every string, so the empty title needs its own test.
    if (!shown.empty() && shown.find(pattern) != std::u16string::npos)
        ++*count;
}

JsonValue* handleFindWindows(const JsonValue& value)
{
    const JsonValue* nonce = jsonFindMember(&value, "nonce");
    if (nonce == nullptr)
        return makeError(api_error::kBadRequest, "missing \"nonce\"");
    if (nonce->getType() != kJsonString)
        return makeError(api_error::kBadRequest, "invalid \"nonce\"");
    de::quorvel::nubex::UnicodeString16 wide;
    try {
        wide.assignUtf8(nonce->getString());
    } catch (const de::quorvel::nubex::EncodingError&) {
        return makeError(api_error::kBadRequest, "invalid \"nonce\"");
    }
    // The length is taken after conversion, in UTF-16 units: seven two-byte letters are 14 bytes
    // of UTF-8 and still too short.
    if (wide.getLength() < kMinNonceLength)
        return makeError(api_error::kBadRequest, "\"nonce\" is too short");

    // The closing colon keeps a nonce from matching a longer one that starts with it.
    const std::u16string pattern = u":hx:" + std::u16string(wide.getString(), wide.getLength()) + u":";
    std::vector<std::u16string> titles;
    if (!harvox::platform::listWindowTitles(&titles))
        return makeError(api_error::kDeviceFailed, "EnumWindows failed");
    unsigned count = 0;
    for (const std::u16string& title : titles)
        countMarkedWindow(title, pattern, &count);

    std::unique_ptr<JsonValue> result(JsonValue::newObject());
    jsonSetInteger(result.get(), "count", static_cast<int>(count));
    std::unique_ptr<JsonValue> answer(JsonValue::newObject());
    jsonSetMember(answer.get(), "findWindows", result.release());
    return answer.release();
}

JsonValue* handleInternal(CaptureServer::Impl&, const RequestContext& request, const JsonValue& value)
{
    // Only the service, over the worker's pipe, may probe.
    if (dynamic_cast<de::quorvel::nubex::TCPConnection*>(request.connection) != nullptr)
        return makeError(api_error::kBadRequest, "access denied");
    const JsonValue* action = jsonFindMember(&value, "action");
    if (action != nullptr && action->getType() == kJsonString && action->getString() == "findWindows")
        return handleFindWindows(value);
    return makeError(api_error::kBadRequest, "invalid action");
}
