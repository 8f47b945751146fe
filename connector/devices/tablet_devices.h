#pragma once
// The connector's capture-device list over the pads: every device that a
// pad class's enumerator lists becomes an entry, and opening an entry
// creates, loads and connects its pad.
#include <memory>
#include <string>

#include "connector/devices/capture_device.h"
#include "connector/common/logger.h"
#include "foundation/base/non_copyable.h"
#include "padaccess/classes/tablet_class_table.h"

namespace harvox::padaccess {

class KVTabletDevices : public CaptureDevices, private de::quorvel::nubex::NonCopyable {
public:
    // The logger is not owned; table null: the layer's own class table.
    explicit KVTabletDevices(Logger* logger, const KVTabletClassTable* table = nullptr);
    ~KVTabletDevices() override;

    // Always true; a class that finds nothing adds no entry. An empty list
    // is explained to the logger as a warning, at most once a minute.
    bool enumerate() override;
    int getCount() override;
    const CaptureDeviceEntry* getEntry(unsigned index) override;
    CaptureDevice* open(unsigned index, bool encrypt) override;
    CaptureDevice* openDefault(bool encrypt) override;
    const char* getErrorText() override;
    // The last open failed because the pad is reserved elsewhere.
    bool wrongDevice() override;
    // Removes the session-security values this process wrote.
    void shutdown() override;

    struct Impl;

private:
    void explainEmptyList();
    CaptureDevice* openPad(const char* className, const std::string& configuration);

    std::unique_ptr<Impl> m_impl;
};

// Fills an entry from the "key = value" lines of a pad description.
void parseTabletDescription(const std::string& description, CaptureDeviceEntry* entry);

}  // namespace harvox::padaccess
