#pragma once
// The capture-device model: the list of devices of the process
// (CaptureDevices), one open device (CaptureDevice) and the receiver of the
// samples of one capture (CaptureListener), with the plain records they pass.
//
// The capture server never talks to a pad directly; the mock devices and the
// pad access layer implement these classes.
#include <string>
#include <vector>

namespace de::quorvel::nubex {
class Image;
}

// One pen sample in capture coordinates; pressure 0 means the pen does not
// touch; time in milliseconds from the device's own origin.
struct CaptureSample {
    int x = 0;
    int y = 0;
    int pressure = 0;
    int time = 0;
};

// One device that the list can open.
struct CaptureDeviceEntry {
    std::string deviceClass;
    std::string manufacturer;
    std::string model;
    std::string module;
    std::string name;
    std::string configuration;
    bool paired = true;
};

// The description of an open device. Values of 0 or less mean "none" or
// "unknown" where that makes sense (display size, sample rate, ...).
struct CaptureDeviceInfo {
    int captureWidth = 0;
    int captureHeight = 0;
    int displayWidth = 0;
    int displayHeight = 0;
    int displayBitsPerPixel = 0;
    int pressureLevels = 0;
    int sampleRate = 0;
    int resolution = 0;
    int device = 0;
    bool serverCanCapture = false;
    bool hasProximity = false;
    std::vector<unsigned char> serial;
    std::string deviceName;
    std::string driverName;
    std::string moduleName;
    std::string className;
};

class CaptureListener {
public:
    virtual ~CaptureListener() = default;
    // Called on the device's delivery thread; the sample is valid during the
    // call only. The listener may call the device's wake from within.
    virtual void onSample(const CaptureSample* sample) = 0;
    // The device can capture no longer (its pad went away); its error text
    // tells why. Called on the delivery thread, at most once a capture, and
    // never after stopCapture has returned. The listener ends the capture
    // as for a tap or a stop: the first end of a capture wakes the device,
    // the device does not wake itself.
    virtual void onDeviceFailed() = 0;
};

class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;
    // Never null; valid until the next call or the device's destruction.
    virtual const CaptureDeviceInfo* info() = 0;
    // Begins a capture with no wake and no error text of an earlier one: a
    // listener gives its capture's wake once this has returned.
    virtual bool startCapture(CaptureListener* listener, bool echo) = 0;
    // Harmless when not capturing; no sample reaches the listener after it
    // has returned.
    virtual bool stopCapture() = 0;
    virtual bool setImage(const de::quorvel::nubex::Image& image, bool standalone) = 0;
    virtual void setOkButton(int x, int y);
    virtual bool configure(const char* text);
    virtual void setCaptureArea(int left, int top, int right, int bottom);
    // Makes the current runLoop return, or the next one when none runs
    // (within the same capture: startCapture drops a wake left over).
    virtual void wake() = 0;
    virtual void runLoop() = 0;
    virtual const char* getErrorText() = 0;
};

class CaptureDevices {
public:
    virtual ~CaptureDevices() = default;
    virtual bool enumerate() = 0;
    virtual int getCount() = 0;
    // Owned by the list; valid until the next enumerate.
    virtual const CaptureDeviceEntry* getEntry(unsigned index) = 0;
    // A new device that the caller owns, or null with an error text.
    virtual CaptureDevice* open(unsigned index, bool encrypt) = 0;
    virtual CaptureDevice* openDefault(bool encrypt) = 0;
    virtual const char* getErrorText() = 0;
    virtual bool wrongDevice() = 0;
    virtual void shutdown() = 0;
};
