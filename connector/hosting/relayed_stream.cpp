/*
 * Tells a plain stream by its first record and notes whether the latest record was the final
 * event, so that a broken stream gets a fitting end. pass must see the records in the order they
 * go out; ending then builds raw chunked-transfer text from what pass noted. An object serves one
 * stream, as its form is never reset.
 */
#include "connector/hosting/relayed_stream.h"

#include <memory>

#include "connector/common/json_helpers.h"
#include "connector/devices/sample_format.h"
#include "foundation/base/format_to_memory.h"

using namespace de::quorvel::nubex;

namespace {

const char kLastChunk[] = "0\r\n\r\n";
const char kFinalEventStart[] = "{\"done\":";

// kRecordCountDigits lower-case hex digits that count the bytes after them.
bool isPlainRecord(const std::string& data)
{
    if (data.size() < kRecordCountDigits)
        return false;
    size_t count = 0;
    for (size_t i = 0; i < kRecordCountDigits; ++i) {
        const char c = data[i];
        if (c >= '0' && c <= '9')
            count = count * 16 + static_cast<size_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            count = count * 16 + static_cast<size_t>(c - 'a' + 10);
        else
            return false;
    }
    // The count must match exactly: "00000a" starts a plain record only with ten bytes after it.
    return count == data.size() - kRecordCountDigits;
}

}  // namespace

void RelayedStream::pass(const std::string& data)
{
    if (mForm == Form::unknown)
        mForm = isPlainRecord(data) ? Form::plain : Form::sealed;
    // isPlainRecord also ensures that the digits are there; compare would throw on shorter data.
    mFinalEventPassed = mForm == Form::plain && isPlainRecord(data) &&
                        data.compare(kRecordCountDigits, sizeof kFinalEventStart - 1, kFinalEventStart) == 0;
}

std::string RelayedStream::ending(const std::string& error) const
{
    if (mForm != Form::plain)
        return std::string();
    if (mFinalEventPassed)
        return kLastChunk;
    const std::string text = formatFailedEnd(error);
    const std::string record = formatRecordCount(text.size()) + text;
    // The chunk size covers the digits too: 40 bytes of text make a chunk of 46, written "2e".
    return formatString("%zx\r\n", record.size()) + record + "\r\n" + kLastChunk;
}

bool isBlankChunk(const std::string& data)
{
    return !data.empty() && data.find_first_not_of(' ') == std::string::npos;
}
