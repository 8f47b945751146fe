/*
 * Lists the serial ports as devices of the "Ports" class and answers for their port names. A
 * caller makes a set, enumerates it until error 259, opens the key of a devInst and reads
 * PortName, then closes the key and destroys the set. presentPorts builds the list from the
 * registry's serial map and sysfs, giving each port a number in the process-wide node table. Sets
 * hold just these numbers, while keys hold their own copy of the name; nodesLock guards the table.
 */
#include "platform/devices/device_setup.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/registry/registry_store.h"
#include "platform/devices/serial_port.h"

const HxGuid HX_GUID_DEVCLASS_PORTS = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

struct HxDeviceInfoSet {
    std::vector<uint32_t> nodes;
};

struct HxDeviceKey {
    std::string portName;
};

namespace {

// The device nodes seen by this process: devInst n is entry n - 1. A node
// stays for the process; a new set renames a node whose port was renamed.
struct DeviceNode {
    std::string devicePath;
    std::string portName;
};
// Guards nodes. Entries are never removed or reordered, since a devInst is a position and a caller
// may hold it long after its set is gone.
std::mutex nodesLock;
std::vector<DeviceNode> nodes;

// The path identifies the node, so a port found again under a new name keeps its number. Numbers
// start at 1, which leaves 0 invalid.
uint32_t nodeFor(const std::string& devicePath, const std::string& portName)
{
    std::lock_guard<std::mutex> guard(nodesLock);
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].devicePath == devicePath) {
            nodes[i].portName = portName;
            return static_cast<uint32_t>(i + 1);
        }
    }
    nodes.push_back(DeviceNode{devicePath, portName});
    return static_cast<uint32_t>(nodes.size());
}

// lstat does not follow a link, so one whose target is missing still counts as existing.
bool exists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

std::string sysfsRoot()
{
    const char* root = getenv("HARVOX_SYSFS_DIR");
    return root != nullptr && *root != '\0' ? root : "/sys";
}

// The numbers k of the ttyS<k> in sysfs that have a device, in order.
std::vector<int> sysfsSerialPorts()
{
    std::vector<int> ports;
    const std::string folder = sysfsRoot() + "/class/tty";
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        return ports;
    }
    while (const dirent* entry = readdir(directory)) {
        const char* digits = entry->d_name + 4;
        // At most four digits pass, ttyS9999 being the highest, which keeps atoi in range; plain
        // ttyS and names like ttySAC0 are left out.
        if (strncmp(entry->d_name, "ttyS", 4) != 0 || *digits == '\0' ||
            strspn(digits, "0123456789") != strlen(digits) || strlen(digits) > 4) {
            continue;
        }
        if (exists(folder + "/" + entry->d_name + "/device")) {
            ports.push_back(atoi(digits));
        }
    }
    closedir(directory);
    std::sort(ports.begin(), ports.end());
    return ports;
}

std::vector<uint32_t> presentPorts()
{
    std::vector<uint32_t> present;
    const std::vector<harvox::platform::SerialMapEntry> map = harvox::platform::serialPortMap();
    for (const harvox::platform::SerialMapEntry& entry : map) {
        if (exists(entry.devicePath)) {
            present.push_back(nodeFor(entry.devicePath, entry.portName));
        }
    }
    for (int k : sysfsSerialPorts()) {
        const std::string path = "/dev/ttyS" + std::to_string(k);
        const std::string name = "COM" + std::to_string(k + 1);
        // Checked against the whole map, including entries whose file does not exist: a mapping of
        // COM1 to a missing path still hides ttyS0.
        const bool mapped = std::any_of(map.begin(), map.end(), [&](const harvox::platform::SerialMapEntry& entry) {
            return entry.devicePath == path || strcasecmp(entry.portName.c_str(), name.c_str()) == 0;
        });
        if (!mapped) {
            present.push_back(nodeFor(path, name));
        }
    }
    return present;
}

int fail(int error)
{
    errno = error;
    return 0;
}

}  // namespace

extern "C" int hx_setupdi_class_guids_from_name(const char* className, HxGuid* list, uint32_t listSize,
                                                uint32_t* required)
{
    if (className == nullptr || required == nullptr || (list == nullptr && listSize != 0)) {
        return fail(87);
    }
    *required = strcasecmp(className, "Ports") == 0 ? 1 : 0;
    // A call with listSize 0 for "Ports" sets *required to 1 and fails with 122, so that the
    // caller can size its list. An unknown name succeeds with 0.
    if (*required > listSize) {
        return fail(122);
    }
    if (*required == 1) {
        list[0] = HX_GUID_DEVCLASS_PORTS;
    }
    return 1;
}

extern "C" HxDevInfo hx_setupdi_get_class_devs(const HxGuid* classGuid, uint32_t flags)
{
    (void)flags;
    if (classGuid == nullptr) {
        errno = 87;
        return nullptr;
    }
    HxDevInfo set = new (std::nothrow) HxDeviceInfoSet;
    if (set == nullptr) {
        errno = 8;
        return nullptr;
    }
    // HxGuid's 16 bytes have no padding, so memcmp compares the values alone. Any other class
    // gives an empty set, not an error.
    if (memcmp(classGuid, &HX_GUID_DEVCLASS_PORTS, sizeof(HxGuid)) == 0) {
        set->nodes = presentPorts();
    }
    return set;
}

extern "C" int hx_setupdi_enum_device_info(HxDevInfo set, uint32_t index, HxDevInfoData* data)
{
    if (set == nullptr || data == nullptr || data->size != sizeof(HxDevInfoData)) {
        return fail(87);
    }
    if (index >= set->nodes.size()) {
        return fail(259);
    }
    data->classGuid = HX_GUID_DEVCLASS_PORTS;
    data->devInst = set->nodes[index];
    data->reserved = 0;
    return 1;
}

extern "C" int hx_setupdi_destroy_device_info_list(HxDevInfo set)
{
    if (set == nullptr) {
        return fail(6);
    }
    delete set;
    return 1;
}

extern "C" long hx_devnode_open_key(uint32_t devInst, HxDevKey* key)
{
    if (key == nullptr) {
        return 87;
    }
    // Held while the name is copied, as nodeFor may rename the node or grow the vector from
    // another thread.
    std::lock_guard<std::mutex> guard(nodesLock);
    if (devInst == 0 || devInst > nodes.size()) {
        return 2;
    }
    *key = new (std::nothrow) HxDeviceKey{nodes[devInst - 1].portName};
    return *key == nullptr ? 8 : 0;
}

extern "C" long hx_devnode_query_value(HxDevKey key, const char* name, uint32_t* type, void* data, uint32_t* size)
{
    if (key == nullptr) {
        return 6;
    }
    if (name == nullptr || strcasecmp(name, "PortName") != 0) {
        return 2;
    }
    const uint32_t needed = static_cast<uint32_t>(key->portName.size() + 1);
    if (type != nullptr) {
        *type = HX_REG_SZ;
    }
    if (size == nullptr) {
        return data == nullptr ? 0 : 87;
    }
    // "COM7" needs 5 bytes: a buffer of 4 gives 234 with *size 5, and a null data gives 0 with the
    // same size.
    if (data != nullptr && *size < needed) {
        *size = needed;
        return 234;
    }
    if (data != nullptr) {
        memcpy(data, key->portName.c_str(), needed);
    }
    *size = needed;
    return 0;
}

extern "C" long hx_devnode_close_key(HxDevKey key)
{
    if (key == nullptr) {
        return 6;
    }
    delete key;
    return 0;
}
