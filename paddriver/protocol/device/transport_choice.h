#pragma once
// Which transport a pad device object opens for a device text and a port
// number: a serial port (port above 0), a USB pad (by its device path, or
// port -k for the k-th attached pad), the virtual channel, or TCP (a host).
#include <functional>
#include <string>
#include <vector>

struct TransportChoice {
    enum Kind { Serial, Usb, Tcp, VirtualChannel };
    Kind kind = Serial;
    // Serial: the COM number; USB: -(i + 1) for entry i of the attached
    // pads, 0 for a path they do not list.
    int port = 0;
    // USB: the device path (empty: any pad); TCP: the host.
    std::string target;
    // The pad is addressed by a port number (serial, listed USB, virtual
    // channel) rather than by a name (TCP, unlisted USB path).
    bool byPortNumber = true;
};

// True when the text begins with "USB\VID_056A&PID_00xx" of a known product
// (any case) and goes on after it.
bool isUsbPadPath(const char* device);

// The choice; pads() lists the USB pads in port order (the USB device map)
// and is only called when a USB path or index must be looked up. Throws
// std::runtime_error "wrong port number or host name" for port 0 without a
// device text.
TransportChoice chooseTransport(const char* device, int port, const std::function<std::vector<std::string>()>& pads);
