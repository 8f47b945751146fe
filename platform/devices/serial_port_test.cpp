/*
 * Runs SerialPort against pseudo-terminals: a test opens the slave side as the port and uses the
 * PseudoTerminal object as the other end of the line, to send and receive bytes, to read back the
 * termios2 settings or to hang up. Each of these tests makes its own pair, so no port state passes
 * from one to the next. The last test opens no port; it fills a registry map in a temporary folder
 * and checks how COM numbers turn into device paths.
 */
#include "platform/devices/serial_port.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include "platform/threads/poll_wait.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/registry_text.h"
#include "platform/testing/pseudo_terminal.h"
#include "platform/testing/temporary_folder.h"

namespace harvox::platform {
namespace {

using harvox::testing::PseudoTerminal;

// Polls in steps of 10 ms, at most 200 times, so a silent line ends the wait after about two
// seconds and the shorter string fails the caller's comparison. The result may be longer than
// count, since one read takes up to 256 bytes. A read that gives -1 is simply another try.
std::string readAll(SerialPort& port, size_t count)
{
    std::string bytes;
    for (int tries = 0; tries < 200 && bytes.size() < count; ++tries) {
        pollfd item{port.descriptor(), POLLIN, 0};
        poll(&item, 1, 10);
        char buffer[256];
        const long n = port.read(buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
        }
    }
    return bytes;
}

TEST(SerialPort, RawBytesPassUnchangedBothWays)
{
    PseudoTerminal pty;
    SerialPort port;
    ASSERT_EQ(0, port.open(pty.slavePath()));
    // Bytes that a line outside raw mode may swallow or change, such as 0x11 and 0x13 (flow
    // control) or 0x0d (turned into a newline). The explicit length of 10 is needed because the
    // last byte is a null, where a plain C string would end.
    const std::string frame("\x11\x13\x0d\x0a\x03\x04\x1a\x7f\xff\x00", 10);
    pty.send(frame);
    EXPECT_EQ(frame, readAll(port, frame.size()));
    ASSERT_EQ(static_cast<long>(frame.size()), port.write(frame.data(), frame.size()));
    EXPECT_EQ(frame, pty.receive(frame.size(), 1000));
    // The whole frame has been taken by now, so a further read finds the line empty and must
    // return at once instead of waiting.
    char buffer[4];
    EXPECT_EQ(-1, port.read(buffer, sizeof buffer));
    EXPECT_EQ(EAGAIN, errno);
}

TEST(SerialPort, OneProcessHoldsThePort)
{
    PseudoTerminal pty;
    SerialPort first;
    SerialPort second;
    ASSERT_EQ(0, first.open(pty.slavePath()));
    // Both ports belong to this process, so the lock has to work between two descriptors and not
    // just between processes. Closing the first one gives the port free.
    EXPECT_EQ(EBUSY, second.open(pty.slavePath()));
    first.close();
    EXPECT_EQ(0, second.open(pty.slavePath()));
    SerialPort missing;
    EXPECT_EQ(ENOENT, missing.open("/dev/harvox-no-such-port"));
    EXPECT_FALSE(missing.isOpen());
}

TEST(SerialPort, SettingsReachTheLine)
{
    PseudoTerminal pty;
    SerialPort port;
    ASSERT_EQ(0, port.open(pty.slavePath()));
    struct Case {
        SerialLineSettings settings;
        tcflag_t cflagSet;
        tcflag_t cflagClear;
        tcflag_t iflagSet;
    } const cases[] = {
        // A rate termios has no constant for.
        {{56000, 8, false, kNoParity, kOneStopBit, kRtsControlEnable, false, false}, CS8, PARENB | CSTOPB | CRTSCTS, 0},
        {{9600, 7, true, kMarkParity, kTwoStopBits, kRtsControlHandshake, false, false},
         CS7 | PARENB | CMSPAR | PARODD | CSTOPB | CRTSCTS, 0, INPCK},
        {{115200, 5, true, kEvenParity, kOne5StopBits, kRtsControlEnable, true, true}, CS5 | PARENB | CSTOPB,
         PARODD | CMSPAR | CRTSCTS, INPCK | IXON | IXOFF},
        {{256000, 6, true, kOddParity, kOneStopBit, kRtsControlEnable, false, false}, CS6 | PARENB | PARODD,
         CMSPAR | CSTOPB, INPCK},
    };
    // The port stays open through the cases, so each one must also clear what the one before it
    // set: the second turns CRTSCTS on and the third expects it off.
    for (const Case& c : cases) {
        ASSERT_TRUE(port.setSettings(c.settings));
        const termios2 tio = pty.settings();
        EXPECT_EQ(c.settings.baudRate, tio.c_ospeed);
        EXPECT_EQ(BOTHER, tio.c_cflag & CBAUD);
        // A pseudo-terminal keeps CS8 and no PARENB whatever it is told.
        const tcflag_t kept = c.cflagSet & ~static_cast<tcflag_t>(CSIZE | PARENB);
        // For the second case kept is CMSPAR, PARODD, CSTOPB and CRTSCTS. For the first it is 0,
        // so there only the cflagClear check below says something about these flags.
        EXPECT_EQ(kept, tio.c_cflag & kept);
        EXPECT_EQ(0u, tio.c_cflag & c.cflagClear);
        // Compared for equality under the full mask, so a flag too many fails as well as a missing
        // one.
        EXPECT_EQ(c.iflagSet, tio.c_iflag & (INPCK | IXON | IXOFF));
        // Applying settings must not undo the raw mode that open() set up.
        EXPECT_EQ(0u, tio.c_lflag & (ICANON | ECHO | ISIG));

        SerialLineSettings back;
        ASSERT_TRUE(port.getSettings(back));
        EXPECT_EQ(c.settings.baudRate, back.baudRate);
        EXPECT_EQ(c.settings.rtsControl, back.rtsControl);
        // One and a half stop bits reach the line as two.
        EXPECT_EQ(c.settings.stopBits == kOneStopBit ? kOneStopBit : kTwoStopBits, back.stopBits);
    }
}

TEST(SerialPort, InjectedLineErrorsAreCountedAndSignalled)
{
    PseudoTerminal pty;
    SerialPort port;
    ASSERT_EQ(0, port.open(pty.slavePath()));
    EXPECT_EQ(0u, port.lineErrors());
    // The event must be unset before the injection; otherwise the check after it would prove
    // nothing.
    EXPECT_FALSE(clearWakeEvent(port.lineErrorEvent()));
    EXPECT_TRUE(SerialPort::injectLineError(pty.slavePath()));
    EXPECT_EQ(1u, port.lineErrors());
    EXPECT_TRUE(clearWakeEvent(port.lineErrorEvent()));
    port.close();
    // With the port closed, no open port is left on this device.
    EXPECT_FALSE(SerialPort::injectLineError(pty.slavePath()));
}

TEST(SerialPort, AClosedMasterHangsTheLineUp)
{
    PseudoTerminal pty;
    SerialPort port;
    ASSERT_EQ(0, port.open(pty.slavePath()));
    pty.closeMaster();
    pollfd item{port.descriptor(), POLLIN, 0};
    // poll() reports POLLHUP even though only POLLIN was asked for.
    ASSERT_EQ(1, poll(&item, 1, 1000));
    EXPECT_NE(0, item.revents & POLLHUP);
    char buffer[4];
    EXPECT_EQ(0, port.read(buffer, sizeof buffer));
}

TEST(SerialPort, PortNamesMapThroughTheRegistry)
{
    harvox::testing::TemporaryFolder folder("serial_port_test");
    setenv("HARVOX_REGISTRY_DIR", (folder / "registry").c_str(), 1);
    // The map has no entry yet, so COM7 falls back to its number less one, ttyS6. The same number
    // is looked up again once the map names a device for it.
    EXPECT_EQ("/dev/ttyS6", serialDevicePath(7));
    HxRegKey key = nullptr;
    ASSERT_EQ(0, hx_reg_create_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "HARDWARE\\DEVICEMAP\\SERIALCOMM",
                                   HX_REG_ACCESS_ALL, &key, nullptr));
    for (const auto& [device, port] : {std::pair<const char*, const char*>{"/dev/ttyUSB3", "COM7"},
                                       {"\\Device\\Serial0", "COM8"},
                                       {"/dev/ttyACM0", "COM17"}}) {
        std::string data;
        ASSERT_TRUE(encodeRegistryString(port, &data));
        ASSERT_EQ(0, hx_reg_set_value(key, device, HX_REG_SZ, data.data(), static_cast<uint32_t>(data.size())));
    }
    hx_reg_close_key(key);
    EXPECT_EQ("/dev/ttyUSB3", serialDevicePath(7));
    EXPECT_EQ("/dev/ttyS7", serialDevicePath(8));  // a Windows device name is no path here
    EXPECT_EQ("/dev/ttyACM0", serialDevicePath(17));
    EXPECT_EQ("/dev/ttyS0", serialDevicePath(1));
    unsetenv("HARVOX_REGISTRY_DIR");
}

}  // namespace
}  // namespace harvox::platform
