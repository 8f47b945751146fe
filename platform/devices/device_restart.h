#pragma once
// Disabling and enabling a device instance, in place of SetupAPI's property
// change through the class installer. A USB instance id
// "USB\VID_v&PID_p\<serial>" names the device below
// $HARVOX_SYSFS_DIR/bus/usb/devices/ (default /sys) whose idVendor and
// idProduct, and serial when the id has one, equal the id's, compared
// without regard to case. Disabling writes 0 to its "authorized" file,
// enabling writes 1 (which needs root on a real system). Linux has no
// hardware profiles: both scopes change the same file.
#include <string>

namespace harvox::platform {

enum class DeviceStateChange { enable, disable };
enum class DeviceStateScope { global, configSpecific };

// Which step of the change failed; error is a Windows error number
// (errorFromErrno) for the steps that have one.
enum class DeviceStateFailure { none, listDevices, notFound, callInstaller };

struct DeviceStateResult {
    DeviceStateFailure failure = DeviceStateFailure::none;
    unsigned long error = 0;
};

DeviceStateResult changeDeviceState(const std::string& instanceId, DeviceStateChange change,
                                    DeviceStateScope scope);

}  // namespace harvox::platform
