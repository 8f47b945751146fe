/*
 * Turns a walk over the reachable pads into two parallel vectors of texts and hands them out as
 * blocks of pointers. The first acquire runs the constructor, whose callbacks are driven by
 * walkPadSearch; USB pads go straight to addEntry, while the others must first answer a probe and
 * pass addProbedPad. Each block from getDeviceList owns one reference, because its entries point
 * into the list's strings, and freeDeviceList gives that reference back. One mutex covers the list
 * pointer, the reference count and the set of blocks.
 */
#include "paddriver/api/device_list.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <utility>

#include "paddriver/api/pad_search_policy.h"
#include "paddriver/api/port_probe.h"
#include "paddriver/api/wtv_wintab.h"
#include "paddriver/protocol/device/wtvdevice.h"
#include "paddriver/support/pad_configuration.h"
#include "paddriver/transport/net/ip_address.h"
#include "paddriver/transport/usb/usb_device_map.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "utility/lprintf.h"
#include "utility/oshdr.h"

namespace {

constexpr const char* kConfigurationStart = WTVWintab::kConfigurationStart;

// Model names by model number 1 to 6.
constexpr const char* kModelNames[] = {"STU-300", "STU-430", "STU-500", "STU-520", "STU-530", "STU-540"};

struct UsbProduct {
    unsigned productId;
    int model;
};
constexpr UsbProduct kUsbProducts[] = {
    {padvocab::usb::kStu500, WTVDevice::Stu500}, {padvocab::usb::kStu300, WTVDevice::Stu300},
    {padvocab::usb::kStu520, WTVDevice::Stu520}, {padvocab::usb::kStu430, WTVDevice::Stu430},
    {padvocab::usb::kStu530, WTVDevice::Stu530}, {padvocab::usb::kStu540, WTVDevice::Stu540}};

// The list, its lock, and the blocks handed out on it.
std::mutex& listLock()
{
    static std::mutex lock;
    return lock;
}
DeviceList* gList = nullptr;
// Addresses of blocks not yet freed; freeDeviceList accepts a pointer only if it is found here,
// which also rejects a second free.
std::set<HX_WINTAB_DEVICE_ENTRY*> gBlocks;

// The model of a USB identifier of the known vendor and products, else 0.
int usbModel(const char* identifier)
{
    for (const UsbProduct& product : kUsbProducts) {
        const std::string prefix = padvocab::usb::identifierPrefix(static_cast<uint16_t>(product.productId));
        if (strncasecmp(identifier, prefix.c_str(), prefix.size()) == 0) {
            return product.model;
        }
    }
    return 0;
}

std::string indexLine(int index)
{
    return "Index = " + std::to_string(index) + "\n";
}

}  // namespace

DeviceList* DeviceList::acquire()
{
    std::lock_guard<std::mutex> lock(listLock());
    if (gList == nullptr) {
        // The constructor probes with the lock held, so nothing it calls may use acquire or
        // release: the mutex is not recursive.
        gList = new DeviceList();
    }
    ++gList->mReferences;
    return gList;
}

void DeviceList::release()
{
    std::lock_guard<std::mutex> lock(listLock());
    // The count lives in the list itself and goes with the last reference, so the next acquire
    // probes again.
    if (gList != nullptr && --gList->mReferences <= 0) {
        delete gList;
        gList = nullptr;
    }
}

std::unique_ptr<WTVDevice> DeviceList::searchForPad(PadConfiguration& configuration, const char* host)
{
    lprintf1("%s(pszHost=%s)\n", "DeviceList::searchForPad", host != nullptr ? host : "(null)");
    if (host == nullptr || host[0] == '\0') {
        return nullptr;
    }
    // The virtual channel text is no network address, so it skips the address parsing and the
    // host's settings key. A host that makes IpAdress throw ends as a null result.
    if (strcmp(host, kVirtualChannel) != 0) {
        try {
            selectDeviceKey(configuration, IpAdress(host, 0).getHost());
        } catch (const std::exception& error) {
            lprintf2("%s(%s): %s\n", "DeviceList::searchForPad", host, error.what());
            return nullptr;
        }
    }
    return openAnsweringPad(configuration, host, 0);
}

int DeviceList::getDeviceList(HX_WINTAB_DEVICE_ENTRY** out)
{
    if (out == nullptr) {
        lprintf2("%s(): illegal parameter, no place for the list\n", "DeviceList::getDeviceList");
        return 0;
    }
    *out = nullptr;
    // This reference passes to the block on success; the early returns below must give it back.
    DeviceList* list = acquire();
    const int count = list->getCount();
    if (count == 0) {
        release();
        return 0;
    }
    // One entry more than count, left zero by the memset, marks the end: two pads on 64-bit take 3
    // * 16 = 48 bytes.
    const int size = (count + 1) * static_cast<int>(sizeof(HX_WINTAB_DEVICE_ENTRY));
    HX_WINTAB_DEVICE_ENTRY* block = nullptr;
    if (MallocMemBlock(&block, size) != 0 || block == nullptr) {
        lprintf2("%s(): out of memory, cannot allocate %d bytes\n", "DeviceList::getDeviceList", size);
        release();
        return -6;
    }
    memset(block, 0, static_cast<size_t>(size));
    for (int i = 0; i < count; ++i) {
        // These point into the list's own strings. The vectors do not change after the
        // constructor, so the pointers hold until the list is destroyed.
        block[i].description = list->getDescription(i).c_str();
        block[i].configuration = list->getConfiguration(i).c_str();
    }
    {
        std::lock_guard<std::mutex> lock(listLock());
        gBlocks.insert(block);
    }
    *out = block;
    return count;
}

int DeviceList::freeDeviceList(HX_WINTAB_DEVICE_ENTRY* block)
{
    {
        // The address leaves the set before the memory is freed. The other way round, another
        // thread could be given the same address and have its new record erased here.
        std::lock_guard<std::mutex> lock(listLock());
        if (block == nullptr || gBlocks.erase(block) == 0) {
            lprintf2("%s(0x%p): not a device list block, nothing freed\n", "DeviceList::freeDeviceList",
                     static_cast<void*>(block));
            return 0;
        }
    }
    _FreeMem(&block);
    // release takes the same mutex, so the locked scope above has to end first.
    release();
    return 1;
}

DeviceList::DeviceList()
{
    PadConfiguration configuration(nullptr, WTVWintab::kSection, WTVWintab::kRegistryKey);
    // Serial and network pads are numbered per link from 1.
    int serialPads = 0;
    int networkPads = 0;
    // The counter moves on just after an entry was added, so silent ports and pads of unknown
    // models leave no gap in the numbers.
    const auto addNumbered = [this](std::unique_ptr<WTVDevice> pad, int& count, const std::string& text) {
        if (pad == nullptr || !addProbedPad(*pad, indexLine(count + 1), text)) {
            return false;
        }
        ++count;
        return true;
    };
    PadSearchSteps steps;
    steps.usbPads = [&] {
        addUsbPads(configuration);
        return false;
    };
    steps.virtualChannel = [&] {
        std::unique_ptr<WTVDevice> pad = searchForPad(configuration, kVirtualChannel);
        return pad != nullptr && addProbedPad(*pad, std::string(), std::string(kConfigurationStart) + "USBPad = 16\n");
    };
    steps.serialPort = [&](int port) {
        // Holds only the section start at first; probePort gets it to add the lines for its port.
        std::string text = kConfigurationStart;
        std::unique_ptr<WTVDevice> pad = probePort(configuration, port, text);
        return addNumbered(std::move(pad), serialPads, text);
    };
    steps.networkHost = [&](const std::string& host) {
        return addNumbered(searchForPad(configuration, host.c_str()), networkPads,
                           std::string(kConfigurationStart) + "USBPad = 4\nPadHosts = " + host + "\n");
    };
    steps.clientAddress = [&](const std::string& host, uint32_t port) {
        std::unique_ptr<WTVDevice> pad = searchForPad(configuration, host.c_str());
        return pad != nullptr && addProbedPad(*pad, indexLine(1),
                                              std::string(kConfigurationStart) + "USBPad = 8\nPadSocket = " +
                                                  std::to_string(static_cast<int>(port)) + "\n");
    };
    walkPadSearch(kDeviceListPolicy, configuration, steps);
}

void DeviceList::addUsbPads(PadConfiguration& configuration)
{
    std::unique_ptr<UsbDeviceMap> map(WTVDevice::createUsbDeviceMap(configuration));
    for (int i = 0; i < map->getCount(); ++i) {
        const char* identifier = map->getDevicePath(i);
        const int model = usbModel(identifier);
        if (model == 0) {
            lprintf2("%s(): unexpected hw string: %s\n", "DeviceList::DeviceList", identifier);
            continue;
        }
        // The map position counts skipped identifiers too. Position 0 gives Index = 0 and PadPorts
        // = -1, position 2 gives Index = 2 and PadPorts = -3.
        addEntry(model, indexLine(i),
                 std::string(kConfigurationStart) + "USBPad = 2\nPadPorts = " + std::to_string(-(i + 1)) +
                     "\nPadHosts = " + identifier + "\n");
    }
}

bool DeviceList::addProbedPad(WTVDevice& pad, const std::string& index, const std::string& configuration)
{
    const int model = pad.getModel();
    // addEntry uses the model as an array index, so values outside 1 to 6 must stop here.
    if (model < WTVDevice::Stu300 || model > WTVDevice::Stu540) {
        lprintf2("%s(): pad %s of unknown model %d skipped\n", "DeviceList::DeviceList", pad.getName().c_str(),
                 model);
        return false;
    }
    addEntry(model, index, configuration);
    return true;
}

void DeviceList::addEntry(int model, const std::string& index, const std::string& configuration)
{
    const char* name = kModelNames[model - 1];
    char lines[96];
    // The number counts pads of one model over all links: the first STU-500 becomes (1), the next
    // (2), whichever transport found them.
    snprintf(lines, sizeof lines, "Name = Tavrine %s (%d)\nModel = %s\n", name, mCounters[model - 1]++, name);
    mDescriptions.push_back(std::string("Manufacturer = Wacom\n") + lines + index);
    mConfigurations.push_back(configuration);
}
