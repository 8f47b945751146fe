/*
 * Gives out port numbers one at a time from one of three sources: the configured list, the count
 * from 1 to 255, or the present devices of the "Ports" class. The constructor reads the settings;
 * enumBegin starts over and gets the module and device set only when the devices are the source.
 * enumNext chooses the source anew at each call and moves mPosition, which is an index into the
 * list, the last number counted or a device index. What enumBegin took is given back by enumEnd,
 * the next enumBegin or the destructor.
 */
#include "paddriver/support/port_enumerator.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "paddriver/support/pad_cfgmgr.h"
#include "paddriver/support/pad_configuration.h"
#include "paddriver/support/pad_numbers.h"
#include "paddriver/support/pad_remote.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "utility/lprintf.h"
#include "utility/oshdr.h"

namespace {

constexpr int kLastScannedPort = 255;
// A range spans at most this many numbers: every COM port and USB pad fits
// in it, and a mistyped bound cannot fill the memory.
constexpr int64_t kLongestRange = 1024;
// "COM256", the highest name accepted, takes 6 characters and the terminator.
constexpr uint32_t kPortNameSize = 7;  // port names of up to 6 characters

}  // namespace

PortEnumerator::PortEnumerator(PadConfiguration& configuration)
{
    const char* function = "PortEnumerator::PortEnumerator";
    std::string ports;
    if (configuration.getValue("PadPorts", ports) != 0) {
        lprintf4("PadUtils.%s(): no entry PadPorts = ...)\n", function);
    } else {
        // An illegal entry ends the constructor, so ScanAllPorts is not read and stays false. The
        // numbers before the bad entry remain: "1, 0" leaves the list 1.
        if (!parsePorts(ports.c_str())) {
            lprintf2("PadUtils.%s(): illegal entry (PadPorts = %s)\n", function, ports.c_str());
            return;
        }
        if (mPorts.empty())
            lprintf2("PadUtils.%s(): PadPorts = %s - empty list)\n", function, ports.c_str());
        std::string found = "Found ports: ";
        for (int port : mPorts)
            found += " " + std::to_string(port);
        lprintf4("%s(): %s\n", function, found.c_str());
    }
    uint32_t scanAll = 0;
    if (configuration.getValue("ScanAllPorts", scanAll) != 0)
        lprintf4("PadUtils.%s(): no entry ScanAllPorts = ...)\n", function);
    else
        mScanAllPorts = scanAll != 0;
}

PortEnumerator::~PortEnumerator()
{
    mPorts.clear();
    release();
}

// sign is -1 while a dash waits for its number; a blank after the dash turns it into a range from
// previous. In "3 - 5" the 3 is added, the dash sets sign to -1, the blank sets range, and the 5
// adds 4 and 5.
bool PortEnumerator::parsePorts(const char* text)
{
    int sign = 1;
    bool range = false;
    int previous = 0;
    const char* at = text;
    while (*at != '\0') {
        const char c = *at;
        if (c == ' ' || c == '\t') {
            if (sign < 0) {
                range = true;
                sign = 1;
            }
            ++at;
        } else if (c == ',' || c == ';') {
            // A dash or range still open has no upper number, as in "3 - ,5".
            if (sign < 0 || range)
                return false;
            sign = 1;
            ++at;
        } else if (c == '-') {
            // Only a dash not directly after a number gets here: "3 -5" lists 3 and -5. A second
            // dash cancels the first.
            sign = -sign;
            ++at;
        } else {
            int value = 0;
            const char* end = parseNumber(at, &value);
            if (end == nullptr || value == 0)
                return false;
            const int number = static_cast<int>(static_cast<int64_t>(value) * sign);
            int low = range ? previous : number;
            int high = number;
            // "5 - 3" gives 5, 3, 4: the 5 was added when it was read, and the swapped range adds
            // the rest.
            if (range && low > high) {
                lprintf3("PadUtils.%s(): wrong port order (PadPorts = %s)\n", "PortEnumerator::PortEnumerator", text);
                std::swap(low, high);
            }
            // The difference is taken in 64 bits because two ints can lie further apart than an
            // int holds. A difference of 1023, which is 1024 numbers, still passes.
            if (static_cast<int64_t>(high) - low >= kLongestRange)
                return false;
            // The 64-bit counter can go past the highest int, so the loop ends even when high is
            // that value.
            for (int64_t port = low; port <= high; ++port)
                addPort(static_cast<int>(port));
            range = false;
            previous = number;
            sign = 1;
            // The character after the number (an 'h' suffix or a separator)
            // is passed over unread.
            at = *end == '\0' ? end : end + 1;
        }
    }
    return true;
}

void PortEnumerator::addPort(int port)
{
    if (std::find(mPorts.begin(), mPorts.end(), port) == mPorts.end())
        mPorts.push_back(port);
}

void PortEnumerator::release()
{
    // Both members are reset after use, so a second call does nothing and each successful load is
    // matched by one unload.
    if (mHoldsCfgMgr) {
        unloadCfgMgr();
        mHoldsCfgMgr = false;
    }
    if (mDeviceSet != nullptr) {
        hx_setupdi_destroy_device_info_list(mDeviceSet);
        mDeviceSet = nullptr;
    }
}

int PortEnumerator::enumBegin()
{
    release();
    mPosition = 0;
    if (!mPorts.empty() || isWindowsBefore5() || mScanAllPorts)
        return 0;
    mHoldsCfgMgr = loadCfgMgr();
    if (!mHoldsCfgMgr)
        return padvocab::kNoPortList;
    uint32_t count = 0;
    // The first call has no room for results and only fetches the count that sizes the block.
    hx_setupdi_class_guids_from_name("Ports", nullptr, 0, &count);
    if (count == 0)
        return padvocab::kNoPortList;
    HxGuid* guids = nullptr;
    if (MallocMemBlock(&guids, static_cast<int>(count * sizeof(HxGuid))) != 0)
        return padvocab::kOutOfMemory;
    if (hx_setupdi_class_guids_from_name("Ports", guids, count, &count) == 0) {
        _FreeMem(&guids);
        return 0;
    }
    mDeviceSet = hx_setupdi_get_class_devs(&guids[0], HX_DIGCF_PRESENT);
    _FreeMem(&guids);
    mPosition = 0;
    return mDeviceSet != nullptr ? 0 : -1;
}

bool PortEnumerator::enumNext(int* port)
{
    const char* function = "PortEnumerator::enumNext";
    if (port == nullptr) {
        lprintf2("PadUtils.%s() - piPort %p\n", function, static_cast<void*>(port));
        return false;
    }
    // After the last list entry, control falls through to the checks below. No device set was made
    // for a list, so the call logs that and gives false.
    if (!mScanAllPorts && mPosition < static_cast<int>(mPorts.size())) {
        *port = mPorts[static_cast<size_t>(mPosition++)];
        return true;
    }
    if (isWindowsBefore5() || mScanAllPorts) {
        // The position is the last number given: 0 leads to 1, 254 to 255, and 255 ends the count.
        if (mPosition >= kLastScannedPort)
            return false;
        *port = ++mPosition;
        return true;
    }
    const HxCM_Open_DevNode_Key openDevNodeKey = mHoldsCfgMgr ? cfgMgrOpenDevNodeKey() : nullptr;
    if (mDeviceSet == nullptr || openDevNodeKey == nullptr) {
        lprintf2("PadUtils.%s() - DevInfoSet %p, piPort %p, cfgMan %p\n", function, static_cast<void*>(mDeviceSet),
                 static_cast<void*>(port), reinterpret_cast<void*>(openDevNodeKey));
        return false;
    }
    for (;;) {
        HxDevInfoData device = {};
        // The structure's size has to be filled in before the call, as SetupAPI asks of its
        // callers.
        device.size = sizeof device;
        // The end of the devices arrives as a failure too, so a complete enumeration also ends
        // with this log line.
        if (hx_setupdi_enum_device_info(mDeviceSet, static_cast<uint32_t>(mPosition), &device) == 0) {
            lprintf2("PadUtils.%s() - cannot SetupDiEnumDeviceInfo, %d\n", function, errno);
            return false;
        }
        HxDevKey key = nullptr;
        const uint32_t opened = openDevNodeKey(device.devInst, HX_KEY_READ, 0, HX_REG_DISPOSITION_OPEN_EXISTING, &key,
                                               HX_CM_REGISTRY_HARDWARE);
        if (opened != HX_CR_SUCCESS) {
            lprintf2("PadUtils.%s() - cannot OpenDevNodeKey, %d\n", function, static_cast<int>(opened));
            return false;
        }
        char name[kPortNameSize] = {};
        uint32_t size = sizeof name;
        uint32_t type = 0;
        const long read = hx_devnode_query_value(key, "portname", &type, name, &size);
        // Closed before the result is looked at, so no way out leaves the key open.
        hx_devnode_close_key(key);
        if (read != 0) {
            lprintf2("PadUtils.%s() - cannot RegQueryValueEx, %d\n", function, static_cast<int>(read));
            return false;
        }
        // Moved on only after a name was read: after an error above, the next call meets the same
        // device again.
        ++mPosition;
        if (strncasecmp(name, "com", 3) != 0) {
            lprintf4("PadUtils.%s() - found device %s\n", function, name);
            continue;
        }
        // atoi gives 0 when no digits follow "COM", which the range check then refuses. Such a
        // name ends the enumeration, whereas a device of another kind is skipped.
        const int number = atoi(name + 3);
        if (number < 1 || number > 256) {
            lprintf4("PadUtils.%s() - found device %s, wrong port\n", function, name);
            return false;
        }
        *port = number;
        return true;
    }
}

void PortEnumerator::enumEnd()
{
    release();
}
