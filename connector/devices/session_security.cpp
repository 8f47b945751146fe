/*
 * Switches off the session security setting of a USB device in the registry and restarts the
 * device so that the setting takes effect. sessionSecurityDeviceId turns the tablet's path into a
 * device ID, which switchSessionSecurityOff uses to find the registry key and restartDevice to
 * find the device. Each key written is remembered in a list for the whole process, guarded by a
 * mutex, and removeSessionSecurityValues later deletes the value from those keys. The restart
 * comes after the write, since it is what activates the new value.
 */
#include "connector/devices/session_security.h"

#include <strings.h>

#include <mutex>
#include <vector>

#include "platform/devices/device_restart.h"
#include "platform/base/error_numbers.h"
#include "platform/registry/registry_store.h"

namespace harvox::padaccess {

namespace {

const char kValue[] = "SessionSecurityEnabled";
const char kOpenFailed[] = "cannot open registry key HKLM\\%s, error %ld";

// The keys written in this process.
std::mutex& writtenLock()
{
    // A static inside a function is built on first use, even when several threads get here
    // together, so callers do not depend on the order in which globals are set up.
    static std::mutex lock;
    return lock;
}

// Callers hold writtenLock for as long as they use the returned reference.
std::vector<std::string>& writtenKeys()
{
    static std::vector<std::string> keys;
    return keys;
}

std::string keyPathOf(const std::string& deviceId)
{
    return "SYSTEM\\CurrentControlSet\\Enum\\" + deviceId + "\\Device Parameters";
}

// The key below HKLM with full access, or null after logging.
HxRegKey openKey(const std::string& path, Logger* logger)
{
    HxRegKey key = nullptr;
    const long error = hx_reg_open_key(hx_reg_root(HX_REG_LOCAL_MACHINE), path.c_str(), HX_REG_ACCESS_ALL, &key);
    if (error != 0) {
        logMessage(logger, kOpenFailed, path.c_str(), error);
        return nullptr;
    }
    return key;
}

// Both enables must fail for the restart to count as failed.
bool changeState(const std::string& deviceId, platform::DeviceStateChange change, platform::DeviceStateScope scope,
                 Logger* logger)
{
    const platform::DeviceStateResult result = platform::changeDeviceState(deviceId, change, scope);
    const long error = static_cast<long>(result.error);
    switch (result.failure) {
    case platform::DeviceStateFailure::none:
        return true;
    case platform::DeviceStateFailure::listDevices:
        logMessage(logger, "SetupDiGetClassDevs() failed, error %ld", error);
        break;
    case platform::DeviceStateFailure::notFound:
        logMessage(logger, "device not found: %s", deviceId.c_str());
        break;
    case platform::DeviceStateFailure::callInstaller:
        logMessage(logger, "SetupDiCallClassInstaller() failed, error %ld", error);
        break;
    }
    return false;
}

}  // namespace

std::string sessionSecurityDeviceId(const KVTabletInformation& capabilities, Logger* logger)
{
    std::string handleName;
    if (capabilities.getHardwareHandleName(&handleName) != 0 || handleName.size() < 4 ||
        strncasecmp(handleName.c_str(), "usb\\", 4) != 0) {
        // Not logged, unlike the failures below: a tablet that is not on USB is an ordinary case.
        return std::string();
    }
    std::string path;
    if (capabilities.getDevicePathname(&path) != 0) {
        logMessage(logger, "getDevicePathname() failed");
        return std::string();
    }
    // The "#{" starts the interface class GUID at the end of a device interface path, which is not
    // part of the device ID.
    const size_t end = path.find("#{");
    if (path.compare(0, 4, "\\\\?\\") != 0 || end == std::string::npos || end < 4) {
        logMessage(logger, "unrecognized device path: %s\n", path.c_str());
        logMessage(logger, "cannot convert device pathname to device ID");
        return std::string();
    }
    std::string id = path.substr(4, end - 4);
    for (char& c : id) {
        if (c == '#') {
            c = '\\';
        }
    }
    return id;
}

// True only when this call wrote the value. False covers both a failure and a value that was
// already 0, where there is nothing to activate.
bool switchSessionSecurityOff(const std::string& deviceId, Logger* logger)
{
    const std::string path = keyPathOf(deviceId);
    HxRegKey key = openKey(path, logger);
    if (key == nullptr) {
        return false;
    }
    uint32_t type = 0;
    uint32_t current = 1;
    uint32_t size = sizeof current;
    const long read = hx_reg_query_value(key, kValue, &type, &current, &size);
    // A value that is already 0 is left alone and not remembered, so removeSessionSecurityValues
    // does not delete a setting that this process did not make.
    if (read == 0 && type == HX_REG_DWORD && size == sizeof current && current == 0) {
        hx_reg_close_key(key);
        return false;
    }
    // A wrong type or a failed read is only logged, and the write below is still tried. A missing
    // value is the normal first case and is not logged.
    if (read == 0 && type != HX_REG_DWORD) {
        logMessage(logger, "value of %s in HKLM\\%s has wrong type", kValue, path.c_str());
    } else if (read != 0 && read != HX_ERROR_FILE_NOT_FOUND) {
        logMessage(logger, "RegQueryValueEx failed for %s in HKLM\\%s, error %ld", kValue, path.c_str(), read);
    }
    const uint32_t off = 0;
    const long written = hx_reg_set_value(key, kValue, HX_REG_DWORD, &off, sizeof off);
    hx_reg_close_key(key);
    if (written != 0) {
        logMessage(logger, "RegSetvalueEx failed for %s in HKLM\\%s, error %ld", kValue, path.c_str(), written);
        return false;
    }
    // Remembered only after the write succeeded. The lock covers just the list, not the registry
    // calls above.
    std::lock_guard<std::mutex> lock(writtenLock());
    writtenKeys().push_back(path);
    return true;
}

void restartDevice(const std::string& deviceId, Logger* logger)
{
    using platform::DeviceStateChange;
    using platform::DeviceStateScope;
    // Without a successful disable there is nothing to enable again, so the function ends here.
    if (!changeState(deviceId, DeviceStateChange::disable, DeviceStateScope::global, logger)) {
        logMessage(logger, "cannot activate new security setting");
        return;
    }
    // Both results are stored before the test, so the second enable runs even when the first
    // succeeded. One success of the two is enough.
    const bool global = changeState(deviceId, DeviceStateChange::enable, DeviceStateScope::global, logger);
    const bool profile = changeState(deviceId, DeviceStateChange::enable, DeviceStateScope::configSpecific, logger);
    if (!global && !profile) {
        logMessage(logger, "cannot activate new security setting");
    }
}

void removeSessionSecurityValues(Logger* logger)
{
    // Held for the whole loop, so a switchSessionSecurityOff on another thread cannot add to the
    // list while it is being walked.
    std::lock_guard<std::mutex> lock(writtenLock());
    for (const std::string& path : writtenKeys()) {
        HxRegKey key = openKey(path, logger);
        if (key == nullptr) {
            // A key that cannot be opened is skipped, already logged by openKey, so the remaining
            // keys still get their turn.
            continue;
        }
        const long error = hx_reg_delete_value(key, kValue);
        if (error != 0) {
            logMessage(logger, "RegDeleteValue failed for %s in HKLM\\%s, error %ld", kValue, path.c_str(), error);
        }
        hx_reg_close_key(key);
    }
}

}  // namespace harvox::padaccess
