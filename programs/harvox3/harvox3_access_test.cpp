// Harvox3 as root beside another user (uid 65534, outside the pad group):
// the driver library Tolvane finds a simulated STU-540 on a loopback port
// through "Tablet.ini" in the service's working folder, which counts only
// when nobody else could have written it; the other user cannot hold the
// pad's lock.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "connector/testing/free_port.h"
#include "paddriver/transport/testing/padsim_process.h"
#include "platform/testing/lock_holder.h"
#include "programs/testing/program_runner.h"

namespace {

using namespace harvox::testing;

// Drives a running service over HTTP and judges it by its JSON replies, the driver's log and the
// owner and mode of files. SetUp() starts the simulated pad and keeps its address; writeSettings()
// puts that address into the settings file, which must exist before start() launches the service.
// Requests then go through action(), and stop() ends the service. Both tests change owners and
// modes under the fixture's temporary root, so they run as root or are skipped.
constexpr uid_t kOtherUser = 65534;

class PadBesideOtherUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TearDown() runs after a skip too, so stop() has to accept that no program was ever
        // started.
        if (geteuid() != 0)
            GTEST_SKIP() << "another user needs root";
        // Port 0 lets the system choose a free port; the pad's "ready tcp " line then tells which
        // one, and that text becomes PadHosts.
        mPad = std::make_unique<PadsimProcess>(
            std::vector<std::string>{"--model", "STU-540", "--tcp", "127.0.0.1:0", "--log", mRoot.path() + "/pad.log"});
        mPadHost = mPad->waitFor("ready tcp ");
        ASSERT_FALSE(mPadHost.empty());
        std::filesystem::create_directories(mWork);
        std::filesystem::create_directories(mRoot.path() + "/kvdebug");
    }
    void TearDown() override { stop(); }

    // "Tablet.ini" in the working folder that finds the pad.
    std::string writeSettings()
    {
        const std::string path = mWork + "/Tablet.ini";
        std::ofstream(path) << "[WTAVRINE]\nUSBPad = 4\nPadHosts = " << mPadHost << "\n";
        return path;
    }

    // Harvox3 -server as root in the working folder, with the driver's log.
    void start()
    {
        std::vector<std::string> environment = mRoot.environment();
        environment.push_back("HOME=" + mRoot.path());
        environment.push_back("HARVOX_USB_BACKEND=none");
        environment.push_back("KVDEBUG=3");
        environment.push_back("KVDEBUGDIR=" + mRoot.path() + "/kvdebug");
        // env -C makes mWork the working folder, which is where the service looks up the relative
        // name "Tablet.ini".
        mProgram = std::make_unique<Program>(HARVOX3_PROGRAM, std::vector<std::string>{"-server", "port=" + mPort},
                                             environment, std::vector<std::string>{"/usr/bin/env", "-C", mWork});
        ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", curlWhenReady({"-d", "{}", mUrl + "/capture/start"}));
    }
    void stop()
    {
        // The reset makes a second call do nothing, so a test may stop the service itself before
        // TearDown() does.
        if (mProgram) {
            mProgram->interrupt();
            mProgram->finish(20);
            mProgram.reset();
        }
    }

    std::string action(const std::string& body) { return curl({"-d", body, mUrl + "/capture"}); }
    std::string driverLog() const
    {
        // A log that does not exist reads as an empty string.
        std::ifstream in(mRoot.path() + "/kvdebug/logfile.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Declared first because mWork is built from its path, as mUrl is from mPort; members go in
    // reverse order, so the program and the pad end before their folder.
    TempRoot mRoot;
    const std::string mWork = mRoot.path() + "/work";
    std::unique_ptr<PadsimProcess> mPad;
    std::string mPadHost;
    const std::string mPort = std::to_string(freePort());
    const std::string mUrl = "http://127.0.0.1:" + mPort;
    std::unique_ptr<Program> mProgram;
};

TEST_F(PadBesideOtherUsers, TabletIniCountsOnlyWhenNobodyElseCouldHaveWrittenIt)
{
    const std::string listed = "\"name\":\"Tavrine STU-540 (1)\"";
    const struct {
        const char* what;
        uid_t owner;
        mode_t mode;
    } cases[] = {
        {"owned by another user", kOtherUser, 0644},
        {"writable by everybody", 0, 0666},
        {"trusted", 0, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewriting an existing file keeps its owner and mode, so every round sets both again.
        const std::string settings = writeSettings();
        ASSERT_EQ(0, chown(settings.c_str(), c.owner, c.owner));
        ASSERT_EQ(0, chmod(settings.c_str(), c.mode));
        // Without this, a refusal logged in an earlier round would still be found in the last one.
        std::filesystem::remove(mRoot.path() + "/kvdebug/logfile.log");
        start();
        const std::string list = action("{\"action\":\"enumerate\"}");
        stop();
        // True for the third row only: 65534 fails the owner test, 0666 the mode test. The pad
        // must be listed exactly when this holds, and the refusal logged exactly when it does not.
        const bool trusted = c.owner == 0 && c.mode == 0644;
        EXPECT_EQ(trusted, list.find(listed) != std::string::npos) << list;
        EXPECT_EQ(!trusted, driverLog().find("KVConfig.openConfigFile(Tablet.ini): refused, not trusted") !=
                                std::string::npos)
            << driverLog();
    }
}

TEST_F(PadBesideOtherUsers, AUserOutsideThePadGroupCannotKeepRootFromThePad)
{
    writeSettings();
    start();
    const std::string selected = "\"className\":\"KVTabletWTavrine\"";
    ASSERT_NE(action("{\"action\":\"enumerate\"}").find("Tavrine STU-540 (1)"), std::string::npos);
    ASSERT_NE(action("{\"action\":\"select\",\"dev\":0}").find(selected), std::string::npos);
    // Gives the pad up, so that the select further down has to take the lock anew.
    EXPECT_EQ(action("{\"action\":\"deselect\"}"), "{}");
    const std::string global = mRoot.path() + "/run/global";
    std::string lock;
    for (const auto& entry : std::filesystem::directory_iterator(global)) {
        // Only the start of the name is compared, as the rest may vary.
        if (entry.path().filename().string().rfind("de_Quorvel_KVTablet_Tavrine_TAVRINE%20STU-540_", 0) == 0)
            lock = entry.path().string();
    }
    ASSERT_FALSE(lock.empty());
    // Lets the other user pass through the root folder, so that a failure to open the lock comes
    // from the modes below it.
    ASSERT_EQ(0, chmod(mRoot.path().c_str(), 0755));

    // The user cannot even open the lock file.
    {
        LockHolder outsider(lock, 30, kOtherUser);
        EXPECT_FALSE(outsider.holding());
    }
    // A lock file the user made and holds in a folder open to all (as this
    // system made them before) does not keep root from the pad either.
    ASSERT_EQ(0, chown(global.c_str(), 0, 0));
    ASSERT_EQ(0, chmod(global.c_str(), 01777));
    std::filesystem::remove(lock);
    std::ofstream(lock).close();
    ASSERT_EQ(0, chown(lock.c_str(), kOtherUser, kOtherUser));
    ASSERT_EQ(0, chmod(lock.c_str(), 0666));
    // Stays in scope to the end of the test, so the lock is still held while the service selects
    // the pad.
    LockHolder planted(lock, 30, kOtherUser);
    ASSERT_TRUE(planted.holding());
    const std::string taken = action("{\"action\":\"select\",\"dev\":0}");
    EXPECT_NE(taken.find(selected), std::string::npos) << taken;

    struct stat info {};
    ASSERT_EQ(0, stat(global.c_str(), &info));
    // 03770 is setgid (02000) plus sticky (01000) plus 0770: the select replaced the 01777 set
    // above. The mask drops the file type bits.
    EXPECT_EQ(03770u, info.st_mode & 07777);
    ASSERT_EQ(0, stat(lock.c_str(), &info));
    // The path held a file of user 65534 with mode 0666 before the select; root and 0660 show that
    // it was not left as it was.
    EXPECT_EQ(0u, info.st_uid);
    EXPECT_EQ(0660u, info.st_mode & 07777);
}

}  // namespace
