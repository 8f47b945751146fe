#pragma once
// The list of every pad the driver can reach: one process-wide list, built
// on the first reference by the walk of the pad search policy over the
// transports that "USBPad" asks for (USB pads always and first, from the
// USB map, without opening them) and kept until
// the last reference goes. Each entry has a description for people
// ("Manufacturer = ...", "Name = ...", "Model = ...", "Index = ...") and a
// configuration text ("[WTAVRINE]" section) that reopens exactly that pad.
//
// The list is built, counted and destroyed under one lock; building probes
// pads while holding it, so a second caller waits until the list is
// complete. The texts are read without the lock under a reference.
#include <memory>
#include <string>
#include <vector>

#include "paddriver/abi/wintab_abi.h"

class PadConfiguration;
class WTVDevice;

class DeviceList {
public:
    // The host text of the pad behind the remote desktop's virtual channel.
    static constexpr const char* kVirtualChannel = "VirtualChannel";

    // The list with one more reference; made (probing) when there is none.
    static DeviceList* acquire();
    // Drops one reference; the last one destroys the list.
    static void release();

    // The pad at the host text ("VirtualChannel" or a network address),
    // opened with intent 3 (identify only) under the host's settings key,
    // when it answers; else null.
    static std::unique_ptr<WTVDevice> searchForPad(PadConfiguration& configuration, const char* host);

    // A block of count + 1 entries (HX_WINTAB_DEVICE_ENTRY, the last one
    // both null) in a tracked allocation that holds a reference on the list: the count, 0 without
    // pads (no reference kept, *out null), -6 out of memory, 0 for a null
    // out pointer.
    static int getDeviceList(HX_WINTAB_DEVICE_ENTRY** out);
    // Frees a block of getDeviceList and drops its reference: 1; 0 for a
    // block this list did not hand out (nothing freed, no reference dropped).
    static int freeDeviceList(HX_WINTAB_DEVICE_ENTRY* block);

    int getCount() const { return static_cast<int>(mDescriptions.size()); }
    const std::string& getDescription(int index) const { return mDescriptions.at(static_cast<size_t>(index)); }
    const std::string& getConfiguration(int index) const { return mConfigurations.at(static_cast<size_t>(index)); }

private:
    DeviceList();
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    // The USB pads of the USB map, listed without opening them.
    void addUsbPads(PadConfiguration& configuration);
    // Adds a probed pad under its model: false (logged) for a model that is
    // none of the six.
    bool addProbedPad(WTVDevice& pad, const std::string& indexLine, const std::string& configuration);
    // Adds an entry of model 1 to 6; the index line may be empty.
    void addEntry(int model, const std::string& indexLine, const std::string& configuration);

    std::vector<std::string> mDescriptions;
    std::vector<std::string> mConfigurations;
    int mCounters[6] = {1, 1, 1, 1, 1, 1};
    int mReferences = 0;
};
