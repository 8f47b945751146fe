#pragma once
// The "SessionSecurityEnabled" device parameter of USB pads: switched off
// (and the device restarted) before a capture, removed again at shutdown.
// HKLM "SYSTEM\CurrentControlSet\Enum\<device id>\Device Parameters".
// Every message goes to the logger; nothing here fails a capture.
#include <string>

#include "connector/common/logger.h"
#include "padaccess/pad/tablet_information.h"

namespace harvox::padaccess {

// The device id ("USB\VID_056A&PID_00A5\SERIAL") of a USB pad from its
// device path ("\\?\usb#vid_056a&pid_00a5#serial#{...}"); empty for a pad
// that is not on USB or whose path does not say.
std::string sessionSecurityDeviceId(const KVTabletInformation& capabilities, Logger* logger);

// Writes the value 0 unless it is 0 already; true when it was written (the
// device must then restart to take it). A written key is remembered for
// removeSessionSecurityValues.
bool switchSessionSecurityOff(const std::string& deviceId, Logger* logger);

// Disables the device and enables it again.
void restartDevice(const std::string& deviceId, Logger* logger);

// Deletes the value from every key written in this process.
void removeSessionSecurityValues(Logger* logger);

}  // namespace harvox::padaccess
