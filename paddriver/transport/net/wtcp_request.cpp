#include "paddriver/transport/net/wtcp_request.h"

#include <algorithm>

#include "paddriver/transport/wprotocol.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "utility/lprintf.h"

namespace WTcpRequest {

namespace {
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr unsigned kConfirmLength = 4;
// No pen report is this long: a shorter rest may be a cut one.
constexpr unsigned kMaxCutReport = 64;

bool isConfirmation(uint8_t id)
{
    return id == kAck || id == kNak;
}

// The length of what begins with the id when it is a confirmation, a pen
// report or an answer of one form; 0 for others.
unsigned knownLength(uint8_t id)
{
    if (isConfirmation(id) || isInputReport(id)) {
        return isConfirmation(id) ? kConfirmLength : static_cast<unsigned>(padvocab::shortestReportLength(id));
    }
    const padvocab::AnswerForms forms = padvocab::answerForms(id);
    return forms.shortForm == forms.longForm ? static_cast<unsigned>(forms.shortForm) : 0;
}

// Whether the bytes read as confirmations, pen reports and answers of one
// form back to back, at least one of them whole; the last one may be cut by
// the end of the delivery.
bool readsAsReports(const uint8_t* data, unsigned length)
{
    bool whole = false;
    while (length > 0) {
        const unsigned size = knownLength(data[0]);
        if (size == 0) {
            return false;
        }
        if (length < size) {
            return whole;
        }
        whole = true;
        data += size;
        length -= size;
    }
    return whole;
}

// Where the answer at the start of a delivery ends. The pad sends no length
// with it, and pen reports, confirmations and other answers may follow it in
// the same delivery: it ends after the length of its form; of two forms the
// short one when a whole one of those follows it, else the long one. An id
// without a known form takes the rest of the delivery.
unsigned answerEnd(const uint8_t* data, unsigned length)
{
    const padvocab::AnswerForms forms = padvocab::answerForms(data[0]);
    if (forms.shortForm == 0) {
        return length;
    }
    const unsigned shortForm = static_cast<unsigned>(forms.shortForm);
    if (forms.longForm == forms.shortForm ||
        (length > shortForm && readsAsReports(data + shortForm, length - shortForm))) {
        return std::min(shortForm, length);
    }
    return std::min(static_cast<unsigned>(forms.longForm), length);
}

}  // namespace

std::vector<uint8_t> encapsulate(const uint8_t* data, int length, int& flags)
{
    std::vector<uint8_t> wire;
    if (length >= 1 && data[0] == padvocab::kGetRequest) {
        if ((flags & WTVTransmitMessage::IsGetFeature) == 0) {
            lprintf2("%s(): Command 0x%x, 0x%x should have IsGetFeature set\n", "WTcpProtocol::sendMessage", data[0],
                     length > 1 ? data[1] : 0);
            flags |= WTVTransmitMessage::IsGetFeature;
        }
        wire = {0xA1, 0x01};
        wire.insert(wire.end(), data + 1, data + length);
        if (length == 2) {
            wire.insert(wire.end(), {0x03, 0x00, 0x00, 0x12, 0x00});
        }
        return wire;
    }
    const uint8_t id = length >= 1 ? data[0] : 0;
    const uint8_t header[] = {0x21, 0x09, id, 0x03, 0x00, 0x00, static_cast<uint8_t>(length & 0xFF),
                              static_cast<uint8_t>((length >> 8) & 0xFF)};
    // Sized once: appending to the header's vector trips g++ 12's bounds
    // check at -O3 (-Warray-bounds, a false alarm).
    wire.resize(sizeof header + static_cast<size_t>(std::max(length, 0)));
    std::copy(header, header + sizeof header, wire.begin());
    std::copy(data, data + std::max(length, 0), wire.begin() + sizeof header);
    return wire;
}

bool isInputReport(uint8_t id)
{
    switch (id) {
    case 0x01: case 0x10: case 0x30: case 0x31: case 0x33: case 0x34: return true;
    default: return false;
    }
}

unsigned received(const uint8_t* data, unsigned length, WProtocolListener& listener,
                  const std::function<void(bool nak)>& answered)
{
    while (length > 0) {
        const uint8_t id = data[0];
        if (!isInputReport(id)) {
            answered(id == kNak);
        }
        if (isConfirmation(id)) {
            const unsigned skip = std::min(kConfirmLength, length);
            dumpBytes(4, "Received confirm message", data, skip);
            data += skip;
            length -= skip;
            continue;
        }
        // The listener gets an answer alone: what follows it is walked on.
        const unsigned offered = isInputReport(id) ? length : answerEnd(data, length);
        const int consumed = listener.processMessage(data, offered);
        if (consumed < 1 && isInputReport(id) && length < kMaxCutReport) {
            return length;
        }
        if (consumed < 1) {
            lprintf3("%s(%p, %d): processMessage() returns %d\n", "WTcpProtocol::received",
                     static_cast<const void*>(data), static_cast<int>(length), consumed);
            return 0;
        }
        const unsigned skip = isInputReport(id) ? std::min(static_cast<unsigned>(consumed), length) : offered;
        data += skip;
        length -= skip;
    }
    return 0;
}

}  // namespace WTcpRequest
