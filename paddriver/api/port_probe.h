#pragma once
// Probing one pad for the pad search and the device list: the registry
// subkey of its settings, and a pad on a port number (positive: COM port,
// negative: USB map index) that answers.
#include <memory>
#include <string>

class PadConfiguration;
class WTVDevice;

// The registry key of the pad settings that the search reads first: the
// pad's own subkey of "Software\QUORVEL\Pads\Tavrine" (a host, or a port
// number in decimal), then that key itself.
void selectDeviceKey(PadConfiguration& configuration, const std::string& name);
void selectDeviceKey(PadConfiguration& configuration, int port);

// The pad on the port, opened with intent 3 (identify only) when it answers,
// else null. On success the text gets the configuration lines that reopen
// this pad ("PadHosts = ...", "USBPad = 1|2", "PadPorts = <port>"). Port 0
// is no pad; a COM port that cannot be opened for this process alone is
// skipped before any pad is constructed.
std::unique_ptr<WTVDevice> probePort(PadConfiguration& configuration, int port, std::string& text);

// The pad device object for the device text (or null) and port, opened with
// intent 3, when it answers; else null (a device text the transports refuse
// is logged).
std::unique_ptr<WTVDevice> openAnsweringPad(const PadConfiguration& configuration, const char* device, int port);
