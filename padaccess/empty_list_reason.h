#pragma once
// Why the pad classes listed no device, in words for the person who runs the
// service or worker: no pad module was found (and where the module search
// looked), the STU driver library found no Tablet.ini (and where the file
// search looked), the remote desktop's channel that "USBPad" asks for, a pad
// host of "PadHosts" that did not take a connection, or a pad that took it
// but did not answer its identification.
#include <string>

#include "padaccess/classes/tablet_class_table.h"

namespace harvox::padaccess {

// One line, without a line end. Probes each plain host of "PadHosts" with a
// TCP connection of at most kPadHostProbeMs.
std::string explainEmptyDeviceList(const KVTabletClassTable& table);

constexpr int kPadHostProbeMs = 1000;

}  // namespace harvox::padaccess
