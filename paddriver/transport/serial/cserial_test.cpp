/*
 * Runs the serial carrier against a pseudo-terminal and checks both ends: what the callbacks
 * recorded and what the terminal received or was set to. The fixture maps COM numbers to terminals
 * through a registry folder of its own, which has to be in place before a port is opened. The
 * callbacks come from the port thread, so the tests wait for a condition before they compare.
 * Hang-ups are staged by removing a link and closing the terminal's master, and a return by
 * linking the same name to a new terminal.
 */
#include "paddriver/transport/serial/cserial.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "paddriver/transport/testing/com_port_map.h"
#include "platform/devices/serial_port.h"
#include "platform/testing/pseudo_terminal.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"

namespace {

using harvox::testing::PseudoTerminal;
using harvox::testing::TemporaryFolder;
using harvox::testing::waitUntil;

// Keeps what each callback delivered. The port thread writes these members while the test thread
// reads them, so both sides take mLock and the getters return copies.
class RecordingSerial : public CSerial {
public:
    RecordingSerial() : CSerial(115200, 8, 'n', 'n', 20) {}
    // Stops the port thread while the lock and the strings that the callbacks use still exist.
    ~RecordingSerial() override { close(); }

    void received(const uint8_t* data, unsigned length) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        mReceived.append(reinterpret_cast<const char*>(data), length);
    }
    void transmitted(const uint8_t* data, unsigned length) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        // One entry for each completed write, so a test can tell one write of ten bytes from
        // several smaller ones.
        mWrites.emplace_back(reinterpret_cast<const char*>(data), length);
    }
    void portError() override
    {
        std::lock_guard<std::mutex> lock(mLock);
        ++mPortErrors;
    }
    void lineHungUp() override
    {
        std::lock_guard<std::mutex> lock(mLock);
        ++mHangUps;
    }
    void acquisitionStarted() override {}
    void acquisitionStopped() override {}

    std::string receivedBytes()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mReceived;
    }
    std::vector<std::string> writes()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mWrites;
    }
    int portErrors()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mPortErrors;
    }
    int hangUps()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mHangUps;
    }

private:
    std::mutex mLock;
    std::string mReceived;
    std::vector<std::string> mWrites;
    int mPortErrors = 0;
    int mHangUps = 0;
};

// COM7 is the pseudo-terminal's slave, through the registry's port map.
class SerialCarrier : public ::testing::Test {
protected:
    SerialCarrier() : mFolder("cserial_test")
    {
        setenv("HARVOX_REGISTRY_DIR", (mFolder / "registry").c_str(), 1);
        mapComPort(mPty.slavePath(), 7);
    }
    // The body runs before mFolder is destroyed, so the variable does not go on naming a folder
    // that is gone.
    ~SerialCarrier() override { unsetenv("HARVOX_REGISTRY_DIR"); }

    // COM8 is a link in the test's folder to the pseudo-terminal's slave.
    void linkComPort8(const PseudoTerminal& pty)
    {
        // symlink() fails when the name exists, so a second call in one test needs
        // hangUpComPort8() before it. A failed ASSERT here leaves only this helper, not the test.
        ASSERT_EQ(0, symlink(pty.slavePath().c_str(), linkPath().c_str()));
        mapComPort(linkPath(), 8);
    }
    // The pad on COM8 goes away as an unplugged one does: its name first, so
    // that the port thread's attempts to open the port again meet nothing
    // (the number of a closed pseudo-terminal goes to the next one made, on
    // a busy machine soon another test's), then the line.
    void hangUpComPort8(PseudoTerminal& pty)
    {
        ASSERT_EQ(0, unlink(linkPath().c_str()));
        pty.closeMaster();
    }
    std::string linkPath() const { return mFolder / "pad-tty"; }

    TemporaryFolder mFolder;
    PseudoTerminal mPty;
};

TEST_F(SerialCarrier, OpensTheMappedPortAndPassesFramesUnchanged)
{
    RecordingSerial serial;
    std::string name;
    EXPECT_EQ(-1, serial.getPortName(name));
    EXPECT_EQ(0, serial.transmit(reinterpret_cast<const uint8_t*>("x"), 1));  // no port
    ASSERT_TRUE(serial.open(6));
    ASSERT_EQ(0, serial.getPortName(name));
    EXPECT_EQ("\\\\.\\COM7", name);
    EXPECT_EQ(115200u, mPty.settings().c_ospeed);
    EXPECT_EQ(20, serial.getStopbits());

    // These are bytes that a terminal in its usual mode would act on or change: XON and XOFF
    // (0x11, 0x13), carriage return, line feed and 0x7f. The length is given because the frame
    // holds a zero byte.
    const std::string frame("\x02\x11\x13\x0d\x0a\x00\x7f\xff\x03", 9);
    mPty.send(frame);
    ASSERT_TRUE(waitUntil([&] { return serial.receivedBytes().size() >= frame.size(); }));
    EXPECT_EQ(frame, serial.receivedBytes());
    EXPECT_EQ(9, serial.transmit(reinterpret_cast<const uint8_t*>(frame.data()), 9));
    EXPECT_EQ(frame, mPty.receive(frame.size(), 2000));
    ASSERT_TRUE(waitUntil([&] { return !serial.writes().empty(); }));
    EXPECT_EQ(std::vector<std::string>{frame}, serial.writes());
    EXPECT_TRUE(waitUntil([&] { return !serial.isTransmitting(); }));  // set back after the write callback
    EXPECT_EQ(0, serial.transmit(reinterpret_cast<const uint8_t*>(frame.data()), 0));

    RecordingSerial second;
    EXPECT_FALSE(second.open(6));  // the port is held
    serial.close();
    EXPECT_EQ(-1, serial.getPortName(name));
    EXPECT_TRUE(second.open(6));
}

TEST_F(SerialCarrier, HeldBytesLeaveInOneWriteOnWakeup)
{
    RecordingSerial serial;
    ASSERT_TRUE(serial.open(6));
    serial.holdWakeup();
    const std::string ten = "0123456789";
    // 0 means held, not refused: the ten bytes are in the buffer, which is why isTransmitting() is
    // true below although nothing has reached the terminal.
    EXPECT_EQ(0, serial.transmit(reinterpret_cast<const uint8_t*>(ten.data()), 10));
    EXPECT_EQ("", mPty.receive(1, 100));
    EXPECT_TRUE(serial.isTransmitting());
    // Lets one write pass while the hold stays in place, so the later releaseWakeup() still finds
    // a hold to lower.
    serial.wakeup();
    EXPECT_EQ(ten, mPty.receive(10, 2000));
    ASSERT_TRUE(waitUntil([&] { return !serial.writes().empty(); }));
    EXPECT_EQ(std::vector<std::string>{ten}, serial.writes());

    // Releasing the hold only lowers it; the next bytes go out by themselves.
    serial.releaseWakeup();
    EXPECT_EQ(3, serial.transmit(reinterpret_cast<const uint8_t*>("abc"), 3));
    EXPECT_EQ("abc", mPty.receive(3, 2000));
    // Released without a hold, it counts as a wake request.
    serial.releaseWakeup();
    // The wake request finds both buffers empty, so nothing is written a second time.
    EXPECT_EQ("", mPty.receive(1, 50));
}

TEST_F(SerialCarrier, BytesBehindABlockedWriteLeaveInOrderOnce)
{
    RecordingSerial serial;
    ASSERT_TRUE(serial.open(6));
    std::string expected;
    // 40 blocks of 4096 bytes are 163840 bytes. The pattern repeats after 251 bytes and starts 31
    // further on in each block, so a lost, doubled or swapped block shows up in the comparison.
    for (int block = 0; block < 40; ++block) {
        std::string data(4096, '\0');
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<char>((block * 31 + i) % 251);
        }
        expected += data;
        ASSERT_EQ(4096, serial.transmit(reinterpret_cast<const uint8_t*>(data.data()), 4096));
    }
    // Nobody reads yet: the pseudo-terminal fills up and the write waits.
    ASSERT_TRUE(waitUntil([&] { return serial.isTransmitting(); }));
    EXPECT_EQ(expected, mPty.receive(expected.size(), 2000));
    ASSERT_TRUE(waitUntil([&] { return !serial.isTransmitting(); }));
    std::string written;
    // How many bytes one write takes depends on the room in the terminal, so only the joined
    // writes are compared, not their number.
    for (const std::string& write : serial.writes()) {
        written += write;
    }
    EXPECT_EQ(expected, written);
}

TEST_F(SerialCarrier, LineSettings)
{
    RecordingSerial serial;
    EXPECT_EQ(9600, serial.setBaudrate(9600));  // stored while closed
    EXPECT_EQ('x', serial.setHandshake('x'));
    ASSERT_TRUE(serial.open(6));
    EXPECT_EQ(9600u, mPty.settings().c_ospeed);
    EXPECT_EQ('x', serial.getHandshake());
    EXPECT_NE(0u, mPty.settings().c_iflag & IXON);

    // 14400 is not in the list of accepted rates. The call is refused before the port is touched,
    // and the old rate stays.
    EXPECT_EQ(-1, serial.setBaudrate(14400));
    EXPECT_EQ(9600u, mPty.settings().c_ospeed);
    // termios has no standard speed constant for 56000, so this also covers a rate that must be
    // set as a number.
    EXPECT_EQ(56000, serial.setBaudrate(56000));
    EXPECT_EQ(56000, serial.getBaudrate());
    EXPECT_EQ(56000u, mPty.settings().c_ospeed);
    EXPECT_EQ(56000, serial.setBaudrate(-1));

    // The setter returns the letter as it was given, while the getter builds its answer from the
    // line settings and uses lower case.
    EXPECT_EQ('H', serial.setHandshake('H'));
    EXPECT_EQ('h', serial.getHandshake());
    EXPECT_NE(0u, mPty.settings().c_cflag & CRTSCTS);
    EXPECT_EQ(0u, mPty.settings().c_iflag & IXON);
    EXPECT_EQ(static_cast<char>(0xFF), serial.setHandshake('q'));

    // The unit is stop bits times ten, so 2 is refused and 20 means two stop bits.
    EXPECT_EQ(-1, serial.setStopbits(2));
    EXPECT_EQ(10, serial.setStopbits(10));
    EXPECT_EQ(0u, mPty.settings().c_cflag & CSTOPB);
    EXPECT_EQ(20, serial.setStopbits(20));
    EXPECT_NE(0u, mPty.settings().c_cflag & CSTOPB);
    // termios has a single flag, CSTOPB, for more than one stop bit, so 15 and 20 look alike on
    // the terminal. The carrier tells them apart by the settings it keeps itself.
    EXPECT_EQ(15, serial.setStopbits(15));
    EXPECT_EQ(15, serial.getStopbits());
    EXPECT_NE(0u, mPty.settings().c_cflag & CSTOPB);

    EXPECT_EQ('M', serial.setParity('M'));
    EXPECT_EQ('m', serial.getParity());
    EXPECT_EQ(static_cast<char>(0xFF), serial.setParity('s'));
    EXPECT_EQ(7, serial.setDatabits(7));
    EXPECT_EQ(-1, serial.setDatabits(9));
    EXPECT_EQ(7, serial.getDatabits());
}

TEST_F(SerialCarrier, ALineErrorIsReportedAndReadingGoesOn)
{
    RecordingSerial serial;
    ASSERT_TRUE(serial.open(6));
    ASSERT_TRUE(harvox::platform::SerialPort::injectLineError(mPty.slavePath()));
    ASSERT_TRUE(waitUntil([&] { return serial.portErrors() == 1; }));
    mPty.send("after");
    ASSERT_TRUE(waitUntil([&] { return serial.receivedBytes() == "after"; }));
    // The error must not be raised again in the rounds that read the bytes after it.
    EXPECT_EQ(1, serial.portErrors());
}

// CPU time of all threads of the process, so a port thread that spins is noticed although the test
// thread sleeps.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST_F(SerialCarrier, AHungUpLineIsReportedOnceWithoutSpinning)
{
    linkComPort8(mPty);
    RecordingSerial serial;
    ASSERT_TRUE(serial.open(7));
    hangUpComPort8(mPty);
    // The hang-up is reported just after the port error.
    ASSERT_TRUE(waitUntil([&] { return serial.portErrors() == 1 && serial.hangUps() == 1; }));
    const double before = processCpuSeconds();
    // In this second the port thread tries to open the port about four times, once every 250 ms. A
    // loop without a wait would use close to a full second of CPU time.
    sleep(1);
    EXPECT_LT(processCpuSeconds() - before, 0.05);
    EXPECT_EQ(1, serial.portErrors());
    EXPECT_EQ(1, serial.hangUps());
    // Bytes queued on a dead line must neither raise a second error nor hold up close().
    serial.transmit(reinterpret_cast<const uint8_t*>("lost"), 4);
    const auto start = std::chrono::steady_clock::now();
    serial.close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(1, serial.portErrors());
}

// The pad comes back on a new pseudo-terminal that the link then names: the
// port thread opens it with the line settings it had; what was queued for
// the pad that went away is dropped, and both directions work again.
TEST_F(SerialCarrier, AHungUpLineIsOpenedAgainWhenThePortIsBack)
{
    linkComPort8(mPty);
    RecordingSerial serial;
    ASSERT_TRUE(serial.open(7));
    hangUpComPort8(mPty);
    ASSERT_TRUE(waitUntil([&] { return serial.hangUps() == 1; }));
    serial.transmit(reinterpret_cast<const uint8_t*>("lost"), 4);

    PseudoTerminal back;
    linkComPort8(back);
    // The rate on the new terminal shows that the port thread has opened it and applied the old
    // settings.
    ASSERT_TRUE(waitUntil([&] { return back.settings().c_ospeed == 115200u; }));
    back.send("again");
    // These bytes are read only after the reopening has emptied the output buffers. Sending
    // "hello" before this point could see it dropped together with "lost".
    ASSERT_TRUE(waitUntil([&] { return serial.receivedBytes() == "again"; })) << serial.receivedBytes();
    EXPECT_EQ(20, serial.getStopbits());
    EXPECT_EQ(5, serial.transmit(reinterpret_cast<const uint8_t*>("hello"), 5));
    // Asks for 9 bytes, the length of "lost" and "hello" together, so that leftovers of the old
    // queue would show.
    EXPECT_EQ("hello", back.receive(9, 1000));
    EXPECT_EQ(1, serial.hangUps());

    hangUpComPort8(back);
    // The reopened line counts as a new one, so its hang-up is reported again.
    EXPECT_TRUE(waitUntil([&] { return serial.hangUps() == 2; }));
}

TEST(SerialCarrierPorts, AMissingPortDoesNotOpen)
{
    TemporaryFolder folder("cserial_missing");
    setenv("HARVOX_REGISTRY_DIR", (folder / "registry").c_str(), 1);
    RecordingSerial serial;
    EXPECT_FALSE(serial.open(4999));  // /dev/ttyS4998
    std::string name;
    EXPECT_EQ(-1, serial.getPortName(name));
    EXPECT_EQ(115200, serial.getBaudrate());  // the setting kept without a port
    unsetenv("HARVOX_REGISTRY_DIR");
}

}  // namespace
