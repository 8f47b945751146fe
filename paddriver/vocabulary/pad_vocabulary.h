#pragma once
// The pad protocol's words as the driver reads them, in one place for the
// driver library, the client plug-ins and the pad access layer: the ids of
// the pad's reports, the packets and name of the remote desktop's virtual
// channel, the transport bits of the setting "USBPad", the pads' USB ids
// and TCP port, and the driver's statuses. (The pad simulator keeps its own
// reading on purpose.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace padvocab {

// Report ids: the first byte of every report to and from the pad. The names
// in the comments are those of the driver's log lines.
enum Report : uint8_t {
    kPenData = 0x01,            // PENDATA_RAW_CMD
    kPadStatus = 0x03,          // GET_PAD_STATUS_CMD
    kResetDevice = 0x04,        // RESET_DEVICE_CMD
    kPadInfo = 0x08,            // GET_PAD_INFO_CMD: name and firmware
    kPadCaps = 0x09,            // GET_PAD_CAPS_CMD: capabilities
    kPadUid = 0x0A,             // GET_PAD_UID_CMD
    kPadUid2 = 0x0B,            // GET_PAD_UID_CMD2
    kRenderMode = 0x0E,
    kPenDataEncrypted = 0x10,   // PENDATA_ENCRYPTED_CMD
    kHostPublicKey = 0x13,
    kPadPublicKey = 0x14,       // GET_TAVRINE_PUBLIC_KEY_CMD
    kCaptureStart = 0x15,       // encrypted capture, with the session id
    kCaptureEnd = 0x16,
    kDhPrime = 0x1A,            // GET_DH_PRIME_CMD
    kDhBase = 0x1B,             // GET_DH_BASE_CMD
    kClearScreen = 0x20,
    kInkMode = 0x21,            // INK_MODE_CMD
    kInkThreshold = 0x22,       // INK_THRESHOLD_CMD
    kImageStart = 0x25,
    kImageData = 0x26,
    kImageEnd = 0x27,
    kPenColor = 0x28,           // GET_PENCOLOR_CMD
    kBackgroundColor = 0x29,    // GET_BACKGROUND_CMD
    kClipRect = 0x2A,           // GET_CLIPRECT_CMD
    kBrightness = 0x2B,         // GET_BRIGHTNESS_CMD
    kPenData2 = 0x30,           // PENDATA_RAW2_CMD
    kPenDataEncrypted2 = 0x31,  // PENDATA_ENCRYPTED2_CMD
    kPenDataFormat = 0x32,      // GET_TIMEVECTORS_CMD
    kPenDataEncrypted3 = 0x33,  // PENDATA_ENCRYPTED3_CMD
    kPenData3 = 0x34,           // PENDATA_RAW3_CMD
    kCrypto = 0x40,             // SET_CRYPTO_CMD
    kEncryptionStatus = 0x50,   // GET_ENCR_STATUS_CMD
    kResultCode = 0x81,
};

// The reports that carry pen samples, plain or encrypted.
constexpr bool isPenReport(uint8_t id)
{
    switch (id) {
    case kPenData:
    case kPenDataEncrypted:
    case kPenData2:
    case kPenDataEncrypted2:
    case kPenDataEncrypted3:
    case kPenData3: return true;
    default: return false;
    }
}

// The shortest length of the report with this id: the length of a pen
// report, the short form of an answer with a longer form, 1 for ids without
// a layout.
constexpr size_t shortestReportLength(uint8_t id)
{
    switch (id) {
    case kPenData: return 7;
    case kPadStatus: return 4;
    case kPadInfo: return 12;
    case kPadCaps: return 11;
    case kPadUid: return 5;
    case kPadUid2: return 11;
    case kPenDataEncrypted: return 17;
    case kPadPublicKey: return 17;
    case kDhPrime: return 17;
    case kDhBase: return 3;
    case kInkMode: return 2;
    case kInkThreshold: return 5;
    case kPenColor: return 4;
    case kBackgroundColor: return 3;
    case kClipRect: return 9;
    case kBrightness: return 3;
    case kPenData2: return 9;
    case kPenDataEncrypted2: return 21;
    case kPenDataFormat: return 2;
    case kPenDataEncrypted3: return 17;
    case kPenData3: return 11;
    case kCrypto: return 4;
    case kEncryptionStatus: return 8;
    default: return 1;
    }
}

// The length of the key exchange's report 0x40, both ways.
constexpr int kCryptoReportLength = 68;

// The lengths in which the pad sends the answer with this id: its one form,
// or the short and the long form of the pad's information and capabilities
// (pads differ); {0, 0} when the id does not tell.
struct AnswerForms {
    size_t shortForm;
    size_t longForm;
};

constexpr AnswerForms answerForms(uint8_t id)
{
    switch (id) {
    case kPadInfo: return {12, 17};
    case kPadCaps: return {11, 17};
    case kCrypto: return {kCryptoReportLength, kCryptoReportLength};
    case kResultCode: return {0, 0};
    default:
        return shortestReportLength(id) == 1 ? AnswerForms{0, 0}
                                             : AnswerForms{shortestReportLength(id), shortestReportLength(id)};
    }
}

// The length of a pen report as a USB pad sends it (a longer read is cut to
// it); 0 for the other reports.
constexpr size_t usbPenReportLength(uint8_t id)
{
    switch (id) {
    case kPenData: return 7;
    case kPenDataEncrypted: return 17;
    case kPenData2: return 9;
    case kPenDataEncrypted2: return 21;
    default: return 0;
    }
}

// The byte before a report id that asks the pad for that report (a GET
// FEATURE) instead of sending it: {kGetRequest, id}.
constexpr uint8_t kGetRequest = 0x80;

// The remote desktop's virtual channel between the driver (server end) and
// the client plug-in.
namespace channel {

inline constexpr char kName[] = "KVRvc1";

// The first byte of every packet.
enum PacketType : uint8_t {
    kControl = 0x00,      // followed by a ControlCommand
    kGetFeature = 0x01,   // a GET FEATURE request, or its answer
    kSetFeature = 0x02,   // a SET FEATURE, or its acknowledgement
    kInputReport = 0x03,  // a report the pad sent of itself
    kFrame = 0xFE,        // a framed packet (FRAMING)
    kFragment = 0xFF,     // a piece of a longer packet
};

// FRAMING: the server end asks on a channel that is a byte stream (an xrdp
// session's) for packets in frames, as the channel server may join two
// packets in one read or cut one across two. It asks before anything else
// but NOP, again every kFramingRepeatMs until the answer is in or
// kFramingWaitMs have passed. A client that knows it answers [00 04 01] and
// sends that answer and every packet after it as a frame: kFrame, the
// packet's length (16-bit little-endian), the packet; the server end frames
// every packet it sends once that answer is in. A client that does not logs
// an invalid control packet and answers nothing, and nothing is framed.
enum ControlCommand : uint8_t { kNop = 0, kStartAccess = 1, kStopAccess = 2, kStatus = 3, kFraming = 4 };

// The bytes before a framed packet.
constexpr size_t kFrameHeader = 3;

// The most bytes a packet carries after its type; the client's packets are
// never longer than this and the type.
constexpr size_t kMaxPayload = 259;
constexpr size_t kMaxClientPacket = kMaxPayload + 1;
// The server end's largest packet over Remote Desktop (and so over xrdp,
// the only channel that is framed).
constexpr size_t kRdpPacketSize = 1596;
// The longest packet a frame holds: the largest that either end sends. A
// frame header that announces more than its sender's largest packet is
// refused by the other end.
constexpr size_t kMaxFramed = kRdpPacketSize > kMaxClientPacket ? kRdpPacketSize : kMaxClientPacket;

// A frame (or a control packet of the server end) begun and not ended is
// dropped when no byte came for this long; the server end asks FRAMING
// again after a longer pause, so that a request that went into the rest of
// a frame left half-sent by a former server end is answered the next time.
constexpr int kPartialFrameMs = 1000;
constexpr int kFramingRepeatMs = 2000;
constexpr int kFramingWaitMs = 10000;

}  // namespace channel

// The transport bits of the setting "USBPad": which links the pad search and
// the device list try.
enum UsbPadBit : uint32_t {
    kSerialPads = 1,
    kUsbPads = 2,
    kNetworkPads = 4,        // the hosts that the network search finds
    kClientAddressPad = 8,   // the pad at the remote desktop client's address
    kVirtualChannelPad = 16,
};

// The pads on USB: one vendor, and the product ids of the known pads.
namespace usb {

constexpr uint16_t kVendorId = 0x056A;

enum ProductId : uint16_t {
    kStu500 = 0xA1,
    kStu300 = 0xA2,
    kStu520 = 0xA3,
    kStu430 = 0xA4,
    kStu530 = 0xA5,
    kStu540 = 0xA8,
};

// The known products in the order of their ids.
inline constexpr ProductId kKnownProducts[] = {kStu500, kStu300, kStu520, kStu430, kStu530, kStu540};

// "USB\VID_056a&PID_00a1": how the USB device identifier of a pad of the
// product begins.
inline std::string identifierPrefix(uint16_t product)
{
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "USB\\VID_%04x&PID_%04x", kVendorId, product);
    return prefix;
}

}  // namespace usb

// The TCP port of a network pad whose address names none.
constexpr uint16_t kNetworkPadPort = 1002;

// The transport error of a pad that went away (unplugged, or its link
// closed), as the carriers report it and the pad access layer reads it.
constexpr int kPadGone = -28;

// Other statuses of the driver's calls (0 is success).
enum DriverStatus : int {
    kOutOfMemory = -6,
    kSocketFailed = -17,     // a socket could not be made, bound or connected
    kNameNotYetKnown = -25,  // a host name did not resolve for the moment
    kNoPortList = -29,       // the system's list of ports cannot be read
};

}  // namespace padvocab
