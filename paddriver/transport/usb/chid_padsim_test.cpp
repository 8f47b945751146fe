// The USB carrier against the project's pad simulator over the simulated
// backend: the same protocol as the scripted fixture, from the other side's
// own implementation.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "paddriver/transport/usb/chid.h"
#include "platform/services/child_process.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"

namespace {

// The simulator playing an STU-540 (product 0x00A8, with a bulk interface).
class Padsim {
public:
    // Throws when the program cannot be started; a simulator that starts but does not announce
    // itself only leaves mReady false, which the test asserts on.
    explicit Padsim(const std::string& socketPath)
    {
        const char* failed = nullptr;
        if (harvox::platform::startChildProcess(PADSIM_PROGRAM, {"--model", "STU-540", "--usb", socketPath}, true,
                                                &mChild, &failed) != 0) {
            throw std::runtime_error(std::string("cannot start padsim: ") + failed);
        }
        // "ready usb <socket>" once it listens.
        std::string line;
        // The line may arrive in pieces, so reads are joined until a newline is seen. The loop is
        // bounded by its count, 20000 / 50 = 400 rounds.
        for (int waited = 0; waited < 20000 && line.find('\n') == std::string::npos; waited += 50) {
            pollfd item{mChild.output, POLLIN, 0};
            poll(&item, 1, 50);
            char buffer[256];
            const ssize_t n = read(mChild.output, buffer, sizeof buffer);
            if (n > 0) {
                line.append(buffer, static_cast<size_t>(n));
            }
        }
        mReady = line.compare(0, 9, "ready usb") == 0;
    }
    ~Padsim()
    {
        // The quit command needs the input descriptor, so both descriptors are closed last, after
        // the child has had its time to end by itself.
        command("quit");
        if (!harvox::platform::waitChildExit(mChild.processId, 5000)) {
            ADD_FAILURE() << "padsim did not end";
        }
        harvox::platform::endChildProcessGroup(mChild.processId);
        close(mChild.input);
        close(mChild.output);
    }
    bool ready() const { return mReady; }
    void command(const std::string& text)
    {
        const std::string line = text + "\n";
        // Without MSG_NOSIGNAL, writing to a simulator that has already ended would raise SIGPIPE
        // and end the test program.
        send(mChild.input, line.data(), line.size(), MSG_NOSIGNAL);
    }

private:
    harvox::platform::ChildProcess mChild;
    bool mReady = false;
};

class ErrorCounter : public CHid {
public:
    using CHid::CHid;
    ~ErrorCounter() override { close(); }
    void error(int code) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        mErrors.push_back(code);
    }
    std::vector<int> errors()
    {
        // Returns a copy made under the lock, because the reader thread may add an error while the
        // test compares.
        std::lock_guard<std::mutex> lock(mLock);
        return mErrors;
    }

private:
    std::mutex mLock;
    std::vector<int> mErrors;
};

TEST(HidCarrierWithPadsim, FindsOpensAsksAndSeesTheUnplug)
{
    harvox::testing::TemporaryFolder folder("chid_padsim_test");
    setenv("HARVOX_RUN_DIR", (folder / "run").c_str(), 1);
    // The division binds first: the folder and file name are joined, then "sim:" is put in front.
    setenv("HARVOX_USB_BACKEND", ("sim:" + folder / "usb.sock").c_str(), 1);
    Padsim padsim(folder / "usb.sock");
    ASSERT_TRUE(padsim.ready());

    std::vector<std::string> identifiers;
    CHid::findDevices(0x056A, 0x00A8, identifiers);
    ASSERT_EQ(1u, identifiers.size());
    EXPECT_EQ(0u, identifiers[0].find("USB\\VID_056A&PID_00A8\\"));

    // Declared after padsim, so that even when an assertion leaves the test early the carrier
    // closes before the simulator is told to quit.
    ErrorCounter hid(0x056A, 0x00A8, identifiers[0].c_str());
    ASSERT_TRUE(hid.open());
    EXPECT_TRUE(hid.hasBulkTransfer());
    // The first byte asks for report 0x08; the answer overwrites the buffer, id included.
    uint8_t information[256] = {0x08};
    ASSERT_EQ(256, hid.getFeature(information, sizeof information));
    // The S ends the hex escape, so the literal is one id byte and seven characters, 8 in all.
    EXPECT_EQ(std::string("\x08STU-540", 8), std::string(reinterpret_cast<char*>(information), 8));

    padsim.command("unplug");
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return !hid.errors().empty(); }));
    // Comparing the whole list also fails if the unplug has been reported twice by now.
    EXPECT_EQ(std::vector<int>{-28}, hid.errors());
    EXPECT_EQ(-28, hid.getFeature(information, sizeof information));
    hid.close();
    unsetenv("HARVOX_USB_BACKEND");
}

}  // namespace
