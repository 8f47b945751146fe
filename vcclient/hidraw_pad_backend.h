#pragma once
// The Linux pad backend of the client plug-ins, with raw ioctls only (no
// libraries, so that the 32-bit plug-in needs none): the pad's HID interface
// is a hidraw node found in sysfs, its bulk interface a usbfs node.
//
// sysfs (HARVOX_SYSFS_DIR, default /sys): class/hidraw/hidrawN/device/uevent
// gives HID_ID=<bus>:<vendor>:<product>; a USB pad of vendor 0x056A and
// product 0xA1, 0xA2, 0xA3, 0xA4, 0xA5 or 0xA8 matches, the products 0xA3,
// 0xA5 and 0xA8 only on interface 0 (bInterfaceNumber of the parent USB
// interface). The bulk interface is the vendor-class interface (0xff) of the
// same USB device with a bulk OUT endpoint 0x01 (ep_01). Device nodes
// (HARVOX_DEV_DIR, default /dev): hidrawN and bus/usb/BBB/DDD.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vcclient/hid_pad_backend.h"

namespace zerr {

struct HidrawPad {
    std::string node;  // "hidraw3"
    uint16_t productId = 0;
    int interfaceNumber = -1;
    std::string instanceId;  // "USB\VID_056A&PID_00A5\<serial or device name>"
    // The bulk interface; number -1 when the pad has none.
    int bulkInterface = -1;
    uint16_t bulkMaxPacket = 0;
    std::string usbNode;  // "bus/usb/001/004"
};

// The matching pads under the sysfs root, in the order of their hidraw
// numbers.
std::vector<HidrawPad> listHidrawPads(const std::string& sysfsRoot);

std::unique_ptr<HidPadBackend> makeHidrawPadBackend();

// The chunk sizes of a bulk transfer: at most 16 KiB, multiples of the
// endpoint's packet size (a last chunk may be shorter).
size_t bulkChunkSize(uint16_t maxPacket);

}  // namespace zerr
