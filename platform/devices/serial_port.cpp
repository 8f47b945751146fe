/*
 * Opens and runs serial ports through the kernel's terminal ioctls and maps Windows port names to
 * device paths by the registry's serial map. SerialPort::open locks the device, puts it in raw
 * mode and adds the port to a process-wide list; close takes it off again. Settings travel both
 * ways between SerialLineSettings and termios2 flags. Line errors are the driver's counts since
 * open plus those added by injectLineError, which finds its ports in the list under openPortsLock.
 */
#include "platform/devices/serial_port.h"

// termios2 and BOTHER come from the kernel's headers, which clash with the C
// library's <termios.h>: this file uses the ioctls only.
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/threads/poll_wait.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/registry_text.h"

namespace harvox::platform {

namespace {

constexpr const char* kSerialMapKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The ports of this process that are open, for the test hook.
std::mutex openPortsLock;
// Callers hold openPortsLock while they use the list; a port is in it from the end of open until
// close.
std::vector<SerialPort*>& openPorts()
{
    static std::vector<SerialPort*> ports;
    return ports;
}

// The first entry wins, and the name must match in case too. The registry is read at each call, so
// a changed mapping takes effect at the next.
std::string mappedDevice(const std::string& portName)
{
    for (const SerialMapEntry& entry : serialPortMap()) {
        if (entry.portName == portName) {
            return entry.devicePath;
        }
    }
    return std::string();
}

tcflag_t sizeFlag(uint8_t byteSize)
{
    switch (byteSize) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

uint8_t byteSizeOf(tcflag_t cflag)
{
    switch (cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

uint8_t parityOf(tcflag_t cflag)
{
    if ((cflag & PARENB) == 0) {
        return kNoParity;
    }
    // CMSPAR turns parity into a fixed bit, and PARODD then picks mark (1) over space (0).
    if ((cflag & CMSPAR) != 0) {
        return (cflag & PARODD) != 0 ? kMarkParity : kSpaceParity;
    }
    return (cflag & PARODD) != 0 ? kOddParity : kEvenParity;
}

tcflag_t parityFlags(uint8_t parity)
{
    switch (parity) {
    case kOddParity:
        return PARENB | PARODD;
    case kEvenParity:
        return PARENB;
    case kMarkParity:
        return PARENB | CMSPAR | PARODD;
    case kSpaceParity:
        return PARENB | CMSPAR;
    default:
        return 0;
    }
}

void makeRaw(termios2& tio)
{
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IUCLC);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag |= CLOCAL | CREAD;
    // A read is satisfied by one byte and has no timer; as open uses O_NONBLOCK, an empty line
    // gives EAGAIN instead of waiting.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

}  // namespace

std::vector<SerialMapEntry> serialPortMap()
{
    std::vector<SerialMapEntry> entries;
    HxRegKey key = nullptr;
    if (hx_reg_open_key(hx_reg_root(HX_REG_LOCAL_MACHINE), kSerialMapKey, HX_REG_ACCESS_READ, &key) != 0) {
        return entries;
    }
    for (uint32_t index = 0;; ++index) {
        char name[1024];
        unsigned char data[256];
        uint32_t nameSize = sizeof name;
        uint32_t dataSize = sizeof data;
        uint32_t type = 0;
        const long result = hx_reg_enum_value(key, index, name, &nameSize, &type, data, &dataSize);
        if (result == 234) {
            continue;  // a name or text too long for a port mapping
        }
        if (result != 0) {
            break;
        }
        // The text is in 2-byte units: "COM7" with its terminator is 10 bytes and leaves 8 here.
        while (dataSize >= 2 && data[dataSize - 1] == 0 && data[dataSize - 2] == 0) {
            dataSize -= 2;  // the terminating NUL unit
        }
        std::string text;
        if (type == HX_REG_SZ && decodeRegistryString(data, dataSize & ~1u, &text) && name[0] == '/') {
            entries.push_back(SerialMapEntry{name, text});
        }
    }
    hx_reg_close_key(key);
    return entries;
}

std::string serialDevicePath(int number)
{
    const std::string mapped = mappedDevice("COM" + std::to_string(number));
    // The fallback counts from 0 where COM names count from 1: an unmapped COM7 is /dev/ttyS6.
    return mapped.empty() ? "/dev/ttyS" + std::to_string(number - 1) : mapped;
}

SerialPort::~SerialPort()
{
    close();
}

// Returns 0 or an errno value. The file stays in a local until all steps that can fail are done,
// so a failed open leaves mFile negative and the port closed.
int SerialPort::open(const std::string& devicePath)
{
    close();
    const int file = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        return errno;
    }
    // flock keeps out others that lock too, including a second SerialPort in this process, as the
    // lock belongs to the open file and not to the process.
    if (flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(file);
        return error;
    }
    termios2 tio{};
    if (ioctl(file, TCGETS2, &tio) != 0) {
        const int error = errno;  // not a terminal
        ::close(file);
        return error;
    }
    makeRaw(tio);
    if (ioctl(file, TCSETS2, &tio) != 0) {
        const int error = errno;
        ::close(file);
        return error;
    }
    mErrorEvent = createWakeEvent();
    if (mErrorEvent < 0) {
        const int error = errno;
        ::close(file);
        return error;
    }
    mFile = file;
    mPath = devicePath;
    mInjected = 0;
    // driverErrors reads through mFile, so this has to follow its assignment.
    mDriverErrorsAtOpen = driverErrors();
    std::lock_guard<std::mutex> lock(openPortsLock);
    openPorts().push_back(this);
    return 0;
}

void SerialPort::close()
{
    if (mFile < 0) {
        return;
    }
    {
        // The port leaves the list before its event is closed, or injectLineError could signal a
        // descriptor that is gone or reused.
        std::lock_guard<std::mutex> lock(openPortsLock);
        auto& ports = openPorts();
        for (auto it = ports.begin(); it != ports.end(); ++it) {
            if (*it == this) {
                ports.erase(it);
                break;
            }
        }
    }
    ::close(mFile);  // also ends the flock
    mFile = -1;
    closeWakeEvent(mErrorEvent);
    mErrorEvent = -1;
    mPath.clear();
}

bool SerialPort::getSettings(SerialLineSettings& settings) const
{
    termios2 tio{};
    if (ioctl(mFile, TCGETS2, &tio) != 0) {
        return false;
    }
    settings.baudRate = tio.c_ospeed;
    settings.byteSize = byteSizeOf(tio.c_cflag);
    settings.parityCheck = (tio.c_iflag & INPCK) != 0;
    settings.parity = parityOf(tio.c_cflag);
    // What the flags cannot tell apart comes back simplified: any setting but one stop bit reads
    // as two, any RTS mode but handshake as enabled.
    settings.stopBits = (tio.c_cflag & CSTOPB) != 0 ? kTwoStopBits : kOneStopBit;
    settings.rtsControl = (tio.c_cflag & CRTSCTS) != 0 ? kRtsControlHandshake : kRtsControlEnable;
    settings.outX = (tio.c_iflag & IXON) != 0;
    settings.inX = (tio.c_iflag & IXOFF) != 0;
    return true;
}

bool SerialPort::setSettings(const SerialLineSettings& settings)
{
    termios2 tio{};
    if (ioctl(mFile, TCGETS2, &tio) != 0) {
        return false;
    }
    makeRaw(tio);
    // Size and speed are multi-bit fields, so the old bits must go before new ones are set: CS7
    // put over CS8 would stay CS8.
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB |
                                          CRTSCTS);
    // BOTHER takes the rate as a plain number from c_ispeed and c_ospeed, so it need not be one of
    // the B constants.
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | sizeFlag(settings.byteSize) | parityFlags(settings.parity);
    tio.c_ispeed = settings.baudRate;
    tio.c_ospeed = settings.baudRate;
    if (settings.stopBits != kOneStopBit) {
        tio.c_cflag |= CSTOPB;
    }
    if (settings.rtsControl == kRtsControlHandshake) {
        tio.c_cflag |= CRTSCTS;
    }
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF);
    tio.c_iflag |= (settings.parityCheck ? INPCK : 0) | (settings.outX ? IXON : 0) | (settings.inX ? IXOFF : 0);
    return ioctl(mFile, TCSETS2, &tio) == 0;
}

long SerialPort::read(void* buffer, size_t length)
{
    for (;;) {
        const ssize_t n = ::read(mFile, buffer, length);
        // Only an interruption by a signal is retried. Other failures, EAGAIN among them when
        // nothing has arrived, give -1 with errno set.
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

long SerialPort::write(const void* buffer, size_t length)
{
    for (;;) {
        const ssize_t n = ::write(mFile, buffer, length);
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

void SerialPort::purge()
{
    ioctl(mFile, TCFLSH, TCIOFLUSH);
}

uint32_t SerialPort::driverErrors() const
{
    serial_icounter_struct counts{};
    if (ioctl(mFile, TIOCGICOUNT, &counts) != 0) {
        return 0;  // a driver without counters (pseudo-terminals, many USB adapters)
    }
    return static_cast<uint32_t>(counts.frame + counts.overrun + counts.parity + counts.brk + counts.buf_overrun);
}

uint32_t SerialPort::lineErrors() const
{
    // Unsigned arithmetic keeps the difference right when the sum wraps. With 5 at open, 8 now and
    // 2 injected the result is 5.
    return driverErrors() - mDriverErrorsAtOpen + mInjected.load();
}

bool SerialPort::injectLineError(const std::string& devicePath)
{
    std::lock_guard<std::mutex> lock(openPortsLock);
    bool found = false;
    for (SerialPort* port : openPorts()) {
        if (port->mPath == devicePath) {
            ++port->mInjected;
            signalWakeEvent(port->mErrorEvent);
            found = true;
        }
    }
    return found;
}

}  // namespace harvox::platform
