// This build has no pad access layer: the pad list is empty, and opening a
// device finds none.
#include "connector/pad_devices.h"

namespace {

class UnavailablePadDevices : public CaptureDevices {
public:
    bool enumerate() override
    {
        mErrorText.clear();
        return true;
    }
    int getCount() override { return 0; }
    const CaptureDeviceEntry* getEntry(unsigned) override
    {
        mErrorText = "index out of range";
        return nullptr;
    }
    CaptureDevice* open(unsigned, bool) override { return noDevice(); }
    CaptureDevice* openDefault(bool) override { return noDevice(); }
    const char* getErrorText() override { return mErrorText.c_str(); }
    bool wrongDevice() override { return false; }
    void shutdown() override {}

private:
    CaptureDevice* noDevice()
    {
        mErrorText = "no capture device found";
        return nullptr;
    }

    std::string mErrorText;
};

}  // namespace

CaptureDevices* createPadDevices(Logger*)
{
    return new UnavailablePadDevices();
}
