#pragma once
// Serial ports in place of Windows COM ports: a tty opened without becoming
// the controlling terminal, non-blocking and close-on-exec, held for this
// process alone with flock (TIOCEXCL does not stop root), in raw mode, with
// the line settings of a Windows DCB applied through termios2 (BOTHER sets
// every rate, also those termios has no constant for).
//
// "COM<n>" is the device whose value name under HKLM
// "HARDWARE\DEVICEMAP\SERIALCOMM" holds the text "COM<n>", else
// /dev/ttyS<n-1>.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace harvox::platform {

enum SerialParity : uint8_t { kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3, kSpaceParity = 4 };
enum SerialStopBits : uint8_t { kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2 };
enum SerialRtsControl : uint8_t { kRtsControlDisable = 0, kRtsControlEnable = 1, kRtsControlHandshake = 2 };

// The fields of a DCB that the port uses.
struct SerialLineSettings {
    uint32_t baudRate = 0;
    uint8_t byteSize = 8;        // 5 to 8
    bool parityCheck = false;    // fParity: check received parity (INPCK)
    uint8_t parity = kNoParity;  // PARENB, PARODD, CMSPAR
    uint8_t stopBits = kOneStopBit;  // one and a half sets CSTOPB, as two
    uint8_t rtsControl = kRtsControlEnable;  // handshake: CRTSCTS
    bool outX = false;           // IXON
    bool inX = false;            // IXOFF
};

// One entry of the serial map: a device path and the port name it stands for.
struct SerialMapEntry {
    std::string devicePath;
    std::string portName;
};

// The map's string values whose names are absolute paths, in the map's order.
std::vector<SerialMapEntry> serialPortMap();

// The device path of "COM<number>" (number from 1).
std::string serialDevicePath(int number);

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device (closing one open before) and puts it in raw mode:
    // 0, or an errno value (EBUSY when another descriptor holds the port).
    int open(const std::string& devicePath);
    void close();
    bool isOpen() const { return mFile >= 0; }
    // For poll(): readable when bytes came in, writable when there is room.
    int descriptor() const { return mFile; }

    // The settings of the line now; false with errno.
    bool getSettings(SerialLineSettings& settings) const;
    // Applies the settings; false with errno (the port keeps what it had).
    bool setSettings(const SerialLineSettings& settings);

    // read() and write() without blocking: the byte count, or -1 with errno
    // (EAGAIN: nothing to read or no room; EIO: the line hung up). read()
    // gives 0 when the other end of a pseudo-terminal closed.
    long read(void* buffer, size_t length);
    long write(const void* buffer, size_t length);
    // Drops what waits in both directions.
    void purge();

    // Line errors (framing, parity, overruns, breaks) counted since the port
    // was opened: the driver's counters (TIOCGICOUNT) where it keeps them,
    // plus errors injected by tests.
    uint32_t lineErrors() const;
    // An event (poll_wait.h) that is set when a line error is injected; the
    // caller clears it. -1 while closed.
    int lineErrorEvent() const { return mErrorEvent; }

    // Test hook: counts one line error on every port of this process open on
    // the device and sets their line-error events; false when none is open.
    static bool injectLineError(const std::string& devicePath);

private:
    uint32_t driverErrors() const;

    int mFile = -1;
    int mErrorEvent = -1;
    std::string mPath;
    uint32_t mDriverErrorsAtOpen = 0;
    std::atomic<uint32_t> mInjected{0};
};

}  // namespace harvox::platform
