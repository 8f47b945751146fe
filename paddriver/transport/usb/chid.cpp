/*
 * Stands between the protocol objects above and the reader thread object below: calls go down
 * through mThread, and events come back up through sendEvent to the virtual callbacks. mThread is
 * also the open state, as it is null before open(), after a refused open() and after close(), and
 * calls that need the pad test it first. What a closed carrier answers differs by call: an error
 * code, 0 or false. Enumeration is static and needs no open carrier.
 */
#include "paddriver/transport/usb/chid.h"

#include <stdio.h>

#include <exception>

#include "paddriver/transport/usb/usb_reader_thread.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "utility/lprintf.h"

HidDeviceEntry::HidDeviceEntry(uint32_t vendor, uint32_t product)
    : vendorId(vendor), productId(static_cast<int32_t>(product))
{
    // The text "vid_056a&pid_00a5" takes 17 characters and a terminator; it fits in 20 bytes
    // because the masks hold each id to four hex digits.
    char text[20];
    snprintf(text, sizeof text, "vid_%04x&pid_%04x", vendor & 0xFFFF, product & 0xFFFF);
    matchText = text;
}

CHid::CHid(int vendorId, int productId, const char* deviceIdentifier)
    : mVendorId(vendorId), mProductId(productId), mIdentifier(deviceIdentifier != nullptr ? deviceIdentifier : "")
{
}

CHid::~CHid()
{
    // The derived part is gone by now, so an event raised during this delete reaches the empty
    // callbacks of CHid itself.
    delete mThread;
}

void CHid::received(const uint8_t*, int) {}
void CHid::transmitted(const uint8_t*, int) {}
void CHid::error(int) {}
void CHid::acquisitionStarted() {}
void CHid::acquisitionStopped() {}

int CHid::getDevicePath(std::string& path)
{
    if (mThread == nullptr) {
        return -1;
    }
    path = mIdentifier;
    return 0;
}

const char* CHid::getDevicePathText()
{
    // Answers even when the pad is not open. The pointer stays good for the life of the object,
    // since mIdentifier is set only at construction.
    return mIdentifier.c_str();
}

int CHid::getInterfacePath(std::string& path)
{
    if (mThread == nullptr) {
        return -1;
    }
    if (mThread->interfacePath().empty()) {
        return -5;
    }
    path = mThread->interfacePath();
    return static_cast<int>(path.size());
}

bool CHid::open()
{
    // Calling open() on an open carrier reopens it: the old thread object goes first, before the
    // new one tries for the pad.
    delete mThread;
    mThread = new HidWinThread(*this);
    if (mThread->isOpen()) {
        return true;
    }
    delete mThread;
    mThread = nullptr;
    return false;
}

void CHid::close()
{
    delete mThread;
    mThread = nullptr;
}

int CHid::getFeature(uint8_t* buffer, int length)
{
    if (mThread == nullptr) {
        return padvocab::kPadGone;
    }
    if ((mTraceFlags & TRACE_TRANSMITTED) != 0) {
        traceHexDump(4, "CHid::getFeature(request)", buffer, length);
    }
    const int result = mThread->getFeature(buffer, length);
    // A negative result is an error code and must not be used as a dump length.
    if ((mTraceFlags & TRACE_RECEIVED) != 0 && result > 0) {
        traceHexDump(4, "CHid::getFeature(answer)", buffer, result);
    }
    return result;
}

int CHid::setFeature(const uint8_t* data, int length)
{
    if (mThread == nullptr) {
        return padvocab::kPadGone;
    }
    if ((mTraceFlags & TRACE_TRANSMITTED) != 0) {
        traceHexDump(4, "CHid::setFeature", data, length);
    }
    return mThread->setFeature(data, length);
}

int CHid::transmit(const uint8_t* data, int length)
{
    // A closed carrier gives 0 here, not kPadGone, so a caller cannot tell it from an empty write.
    return mThread != nullptr ? mThread->trBuffered(data, length) : 0;
}

bool CHid::hasBulkTransfer() const
{
    return mThread != nullptr && mThread->hasBulk();
}

int CHid::setThreadState(int state)
{
    return mThread != nullptr ? mThread->setThreadState(state) : 0;
}

void CHid::sendEvent(int type, const uint8_t* data, int length)
{
    // An exception from an overridden callback ends here with a log line, so it does not unwind
    // into the thread that raised the event.
    try {
        switch (type) {
        case RECEIVE_MSG:
            if ((mTraceFlags & TRACE_RECEIVED) != 0) {
                traceHexDump(4, "CHid::sendEvent(RECEIVE_MSG)", data, length);
            }
            received(data, length);
            break;
        case TRANSMIT_MSG:
            if ((mTraceFlags & TRACE_TRANSMITTED) != 0) {
                traceHexDump(4, "CHid::sendEvent(TRANSMIT_MSG)", data, length);
            }
            transmitted(data, length);
            break;
        case DEVICE_ERROR_EVENT:
            // For this event the length parameter carries the error code, and data is not used.
            error(length);
            break;
        case TRANSMIT_EMPTY_EVENT:
            lprintf1("%s(0x%x, 0x%p, %d): TRANSMIT_EMPTY_EVENT not yet supported\n", "CHid::sendEvent", type,
                     static_cast<const void*>(data), length);
            break;
        default:
            break;
        }
    } catch (...) {
        lprintf1("%s(0x%x, 0x%p, %d): caught exception\n", "CHid::sendEvent", type, static_cast<const void*>(data),
                 length);
    }
}

void CHid::findDevices(std::vector<HidDeviceEntry>& entries)
{
    // Emptied first, so that a request used again does not keep pads that have since gone.
    for (HidDeviceEntry& entry : entries) {
        entry.identifiers.clear();
    }
    HidWinThread::getNumberDevices(entries);
}

void CHid::findDevices(int vendorId, int productId, std::vector<std::string>& identifiers)
{
    std::vector<HidDeviceEntry> entries{HidDeviceEntry(static_cast<uint32_t>(vendorId), static_cast<uint32_t>(productId))};
    findDevices(entries);
    identifiers = entries[0].identifiers;
}
