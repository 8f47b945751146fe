#pragma once
// The serial (COM) port numbers on which the pad search looks for serial
// pads: the list of the setting "PadPorts" when it holds one, else the
// present "Ports" devices whose name begins with "COM"; with "ScanAllPorts"
// set, every number from 1 to 255.
//
// "PadPorts" lists numbers separated by ',', ';' or blanks; a range is
// written with blanks around the dash ("3 - 5"): a dash written right after
// a number is taken as its separator, so "3-5" lists 3 and 5, and "-5"
// alone is the number -5 (a USB pad). Numbers keep the order first written,
// without duplicates.
//
// An enumerator is used by one thread at a time: enumBegin, enumNext until
// it gives false, enumEnd.
#include <vector>

#include "platform/devices/device_setup.h"

class PadConfiguration;

class PortEnumerator {
public:
    explicit PortEnumerator(PadConfiguration& configuration);
    virtual ~PortEnumerator();
    PortEnumerator(const PortEnumerator&) = delete;
    PortEnumerator& operator=(const PortEnumerator&) = delete;

    // 0; -1 when the device set could not be made, kOutOfMemory, or
    // kNoPortList when cfgmgr32, its entry point or the "Ports" class is
    // missing (padvocab's statuses).
    int enumBegin();
    // True with the next port number; false after the last (or on an error,
    // logged).
    bool enumNext(int* port);
    void enumEnd();

private:
    // False at an illegal entry (the numbers before it are kept).
    bool parsePorts(const char* text);
    void addPort(int port);
    void release();

    std::vector<int> mPorts;
    bool mScanAllPorts = false;
    HxDevInfo mDeviceSet = nullptr;
    int mPosition = 0;
    bool mHoldsCfgMgr = false;
};
