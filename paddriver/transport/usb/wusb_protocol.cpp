/*
 * Turns a message into one HID call on the caller's thread and tells the listener the outcome
 * before returning, so nothing is queued. sendMessage strips the 0x80 from a GET and hands GET and
 * SET alike to processFeature, which keeps the bytes for the wire apart from the command that a
 * confirmation quotes. A GET's answer goes to the listener's processMessage, a SET's outcome to
 * confirmMessage. Input reports take a separate path through received.
 */
#include "paddriver/transport/usb/wusb_protocol.h"

#include <algorithm>
#include <cstring>

#include "foundation/base/thread.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "utility/lprintf.h"

using de::quorvel::nubex::Thread;

namespace {

constexpr int kSettleMs = 50;

// The length of an input report: pen reports are cut to their size.
int inputReportLength(uint8_t id, int length)
{
    // A length of 0 from the vocabulary means that the id is not cut. Otherwise the smaller value
    // wins: report 0x01 with 64 bytes passes on 7, and a shorter report is never stretched.
    const int cut = static_cast<int>(padvocab::usbPenReportLength(id));
    return cut != 0 ? std::min(length, cut) : length;
}

}  // namespace

WUsbProtocol::WUsbProtocol(int productId, const char* deviceId, WProtocolListener* listener)
    : CHid(padvocab::usb::kVendorId, productId, deviceId), mListener(listener)
{
}

WUsbProtocol::~WUsbProtocol()
{
    CHid::close();
}

void WUsbProtocol::start()
{
    // No failure is returned to the caller, who learns of it by asking isConnected.
    if (!CHid::open()) {
        return;
    }
    // A fixed pause: the pad takes a moment after the open before it
    // answers reliably, and tells nobody when it is ready.
    Thread::sleep(kSettleMs);
}

bool WUsbProtocol::isConnected()
{
    std::string path;
    return CHid::getDevicePath(path) == 0;
}

void WUsbProtocol::sendMessage(const uint8_t* data, int length, int flags)
{
    if (length < 1) {
        lprintf2("%s(): cannot proccess feature, msg len %d, min len 2\n", "WUsbProtocol::sendMessage", length);
        return;
    }
    if (data[0] != padvocab::kGetRequest) {
        processFeature(data, length, data, length, flags);
        return;
    }
    // Without the flag processFeature would write the id with set-feature instead of reading it.
    if ((flags & WTVTransmitMessage::IsGetFeature) == 0) {
        lprintf2("%s(): Command 0x%x, 0x%x should have IsGetFeature set\n", "WUsbProtocol::sendMessage", data[0],
                 length > 1 ? data[1] : 0);
        flags |= WTVTransmitMessage::IsGetFeature;
    }
    // 80 03 goes on as the single byte 03, while command still points at the whole message. A lone
    // 0x80 leaves a length of 0, which processFeature refuses.
    processFeature(data + 1, length - 1, data, length, flags);
}

void WUsbProtocol::processFeature(const uint8_t* wire, int wireLength, const uint8_t* command, int commandLength,
                                  int flags)
{
    if ((flags & WTVTransmitMessage::IsGetFeature) != 0) {
        if (wireLength > kFeatureLength || wireLength < 1) {
            lprintf2("%s(): cannot proccess feature, msg len %d max len %d\n", "WUsbProtocol::processFeature",
                     wireLength, kFeatureLength);
            // Refused lengths leave before the pause at the end, even with IsDelayed set.
            return;
        }
        uint8_t buffer[kFeatureLength] = {};
        std::memcpy(buffer, wire, static_cast<size_t>(wireLength));
        if (CHid::getFeature(buffer, kFeatureLength) <= 0) {
            lprintf2("%s(): getFeature() return ERR\n", "WUsbProtocol::processFeature");
            dumpBytes(3, "WUsbProtocol::processFeature(getFeature())", wire, static_cast<unsigned>(wireLength));
        } else {
            // The listener is offered all 256 bytes, however many getFeature counted; the buffer
            // was zeroed first, so the rest is defined.
            mListener->processMessage(buffer, kFeatureLength);
        }
    } else {
        if (wireLength < 2) {
            lprintf2("%s(): cannot proccess feature, msg len %d, min len 2\n", "WUsbProtocol::processFeature",
                     wireLength);
            return;
        }
        if (CHid::setFeature(wire, wireLength) > 0) {
            mListener->confirmMessage(command, static_cast<unsigned>(commandLength));
        } else {
            lprintf2("%s(): setFeature() return ERR\n", "WUsbProtocol::processFeature");
            dumpBytes(3, "WUsbProtocol::processFeature(setFeature())", wire, static_cast<unsigned>(wireLength));
            // Length 1 marks the failure: 0a 01 00 00 00 is confirmed as 0a alone.
            mListener->confirmMessage(command, 1);
        }
    }
    WTVTransmitMessage::pauseIfDelayed(flags);
}

void WUsbProtocol::sendBulk(uint8_t reportId, const uint8_t* data, int length)
{
    if (CHid::transmit(data, length) <= 0) {
        lprintf2("%s(): transmit(0x%p, %d) return ERR\n", "WUsbProtocol::sendBulk", static_cast<const void*>(data),
                 length);
        dumpBytes(3, "WUsbProtocol::sendBulk()", &reportId, 1);
    }
    // The id is not part of the transmitted data; it only names the transfer in this confirmation,
    // which follows success and failure alike.
    mListener->confirmMessage(&reportId, 1);
}

void WUsbProtocol::received(const uint8_t* data, int length)
{
    if (length <= 0) {
        return;
    }
    mListener->processMessage(data, static_cast<unsigned>(inputReportLength(data[0], length)));
}
