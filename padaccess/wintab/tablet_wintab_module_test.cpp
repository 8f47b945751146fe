// The Wintab pad class over the simulated Tolvane module: found below the
// common-files folder, bound with the device text as its session
// text, reserved against other pad objects and processes, and fed by the
// module's own thread.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "padaccess/testing/pad_test_support.h"
#include "padaccess/wintab/tablet_wintab.h"
#include "platform/sessions/named_lock.h"
#include "platform/sessions/process_session.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/registry_text.h"
#include "platform/testing/lock_holder.h"
#include "platform/testing/temporary_folder.h"

namespace {

using namespace harvox::padaccess;
using namespace pad_test;
using Clock = std::chrono::steady_clock;

// Compared verbatim with the module's log and with getConfiguration, so the line ends count as
// well.
const char kSpec[] = "[WTAVRINE]\nPadPorts = 3\n";

// A pad of the system's own driver, as its family's factory makes it.
class TolvanePad : public KVTabletWintab {
public:
    explicit TolvanePad(const std::string& deviceText)
    {
        // Both names have to be set before loadDriver. They must agree with the library path built
        // in SetUp and with the lock name in lockFile, otherwise the tests look in the wrong
        // place.
        m_capabilities.setModulName("Tolvane");
        m_capabilities.setDriverName("Tavrine");
        m_deviceSpec = deviceText;
    }
};


// Gives each test a folder with its own registry, run directory, call log, script and module copy,
// all reached through environment variables. A child process started by a test is pointed at the
// same folder, so that both compete for the same locks.
class TolvaneModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A child process of a test works in its parent's folder.
        const char* parent = getenv("HARVOX_TEST_FOLDER");
        mBase = parent != nullptr ? parent : mFolder.path();
        setenv("HARVOX_REGISTRY_DIR", (mBase + "/registry").c_str(), 1);
        setenv("HARVOX_RUN_DIR", (mBase + "/run").c_str(), 1);
        setenv("HARVOX_SIMPAD_LOG", (mBase + "/calls.log").c_str(), 1);
        setenv("HARVOX_SIMPAD", (mBase + "/script").c_str(), 1);
        // An inherited module folder must not take the place of the lookup through CommonFilesDir.
        unsetenv("HARVOX_MODULE_DIR");
        mModulePath = mBase + "/common/QUORVEL/Shared/libTolvane.so";
        // The parent has already filled the folder, and copy_file would throw on the existing
        // library.
        if (parent != nullptr) {
            return;
        }
        // A copy of its own, so that no other test's load of the module counts.
        std::filesystem::create_directories(mBase + "/common/QUORVEL/Shared");
        std::filesystem::copy_file(simpadFolder("tolvane") + "/libTolvane.so", mModulePath);
        HxRegKey key = nullptr;
        ASSERT_EQ(hx_reg_create_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                                    HX_REG_ACCESS_ALL, &key, nullptr),
                  0);
        std::string bytes;
        // The registry takes the string in its encoded form, so the size passed below is that of
        // the encoded bytes and not of the path.
        harvox::platform::encodeRegistryString(mBase + "/common", &bytes);
        hx_reg_set_value(key, "CommonFilesDir", HX_REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size()));
        hx_reg_close_key(key);
    }
    void TearDown() override
    {
        // The registry and run folders need no cleanup here because every SetUp overwrites them.
        unsetenv("HARVOX_SIMPAD");
        unsetenv("HARVOX_SIMPAD_LOG");
    }

    // Each call replaces the whole script. The temporary stream closes at the end of the
    // statement, so the file is complete before the module can read it.
    void script(const std::string& lines) { std::ofstream(mBase + "/script") << "[Tolvane]\n" << lines; }
    std::string calls() const { return readAll(mBase + "/calls.log"); }
    bool moduleLoaded() const { return isLoadedNow(mModulePath); }
    // The lock file of the pad described by the default script.
    std::string lockFile() const
    {
        std::string session;
        KVTabletBase::getTerminalSession(&session);
        // The session is appended when its text is longer than one character: session 1 gives the
        // suffix _00000001, while session 0 has an empty text and gives none.
        return harvox::platform::NamedLock::pathOf("Global\\de_Quorvel_KVTablet_Tavrine_SIMPAD STU_7" +
                                                   (session.size() > 1 ? "_" + session : std::string()));
    }

    harvox::testing::TemporaryFolder mFolder{"tolvane_module"};
    std::string mBase;
    std::string mModulePath;
};

TEST_F(TolvaneModule, BoundThroughCommonFilesAndReservedForOnePadObject)
{
    script("");
    {
        TolvanePad pad(kSpec);
        ASSERT_EQ(pad.loadDriver(nullptr), 0);
        EXPECT_NE(calls().find(std::string("tolvane MWTUStartSession ") + kSpec), std::string::npos);
        EXPECT_EQ(pad.getCapabilities()->getDeviceId(), 22);
        EXPECT_EQ(pad.getCapabilities()->getConfiguration(), kSpec);
        ASSERT_EQ(pad.connect(), 0);
        EXPECT_TRUE(std::filesystem::exists(lockFile())) << lockFile();

        // Loading takes no reservation, so the second pad loads while the first is connected and
        // is refused at connect.
        TolvanePad second(kSpec);
        ASSERT_EQ(second.loadDriver(nullptr), 0);
        const auto start = Clock::now();
        EXPECT_EQ(second.connect(), -25);
        const auto waited = Clock::now() - start;
        // A refused connect keeps trying for about a second before it returns -25. The lower bound
        // proves the wait, and the wide upper bound leaves room for a slow machine.
        EXPECT_GE(waited, std::chrono::milliseconds(900));
        EXPECT_LT(waited, std::chrono::milliseconds(5000));
        EXPECT_EQ(pad.disconnect(), 0);
        EXPECT_EQ(second.connect(), 0);
        // Both pads still exist here. They are destroyed at the closing brace, which is why the
        // check that the module is gone stands after it.
        EXPECT_TRUE(moduleLoaded());
    }
    // The last release ended the module.
    EXPECT_FALSE(moduleLoaded());
    // One session release for each of the two pads, and a single null release for the module they
    // shared.
    EXPECT_EQ(countOf(calls(), "MWTUReleaseA session"), 2u);
    EXPECT_EQ(countOf(calls(), "MWTUReleaseA null"), 1u);
}

TEST_F(TolvaneModule, AnotherProcessHoldingThePad)
{
    script("");
    TolvanePad pad(kSpec);
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    // The holder locks the file by its path, so this also checks that lockFile names the same lock
    // as connect; with another name the next connect would succeed.
    harvox::testing::LockHolder other(lockFile(), 3);
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(pad.connect(), -25);
    other.release();
    // The same object connects after its refusal, so a failed attempt leaves the pad usable.
    EXPECT_EQ(pad.connect(), 0);
}

TEST_F(TolvaneModule, ModuleThreadPacketsReachTheListener)
{
    // The last four numbers of a packet line are x, y, pressure and time. Times are reported
    // relative to the first packet, so 1010 after 1000 arrives as @10.
    script("packet 20 100 200 512 1000\n"
           "packet 5 110 210 1023 1010\n");
    TolvanePad pad(kSpec);
    Recorder r;
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    ASSERT_EQ(pad.connect(), 0);
    pad.addListener2(&r);
    ASSERT_EQ(pad.startAcquire(nullptr), 0);
    // Two fetches, or one when the thread pumps late: each fetch is a block.
    const auto inks = [&r] {
        // The number of start and stop events depends on how the fetches fall, so the ink events
        // are compared by themselves.
        std::vector<std::string> only;
        for (const std::string& e : r.events) {
            if (e.rfind("ink", 0) == 0)
                only.push_back(e);
        }
        return only;
    };
    const auto blocks = [&r](const char* edge) { return std::count(r.events.begin(), r.events.end(), edge); };
    // Three inks alone could be seen before their block is closed, hence the wait for the final
    // stop. The size test comes first and keeps back() from being called on an empty list.
    ASSERT_TRUE(pumpUntil([&] { return inks().size() == 3 && r.events.back() == "stop"; }));
    // Two packets give three inks, because the first contact is preceded by an ink of pressure 0
    // at the same place and time.
    EXPECT_EQ(inks(), (std::vector<std::string>{"ink 100,200,0@0", "ink 100,200,512@0", "ink 110,210,1023@10"}));
    EXPECT_EQ(r.events.front(), "start");
    EXPECT_EQ(blocks("start"), blocks("stop"));
    EXPECT_EQ(pad.stopAcquire(), 0);
    EXPECT_NE(calls().find("tolvane WTClose"), std::string::npos);
}

HX_LRESULT callerProcedure(HX_HWND, uint32_t, HX_WPARAM, HX_LPARAM)
{
    return 0;
}

TEST_F(TolvaneModule, ResetStatusReopensTheContextWithoutAStatusEvent)
{
    script("packet 5 1 1 100 0\nstatus 5 1024 -24\n");
    hx_win_register_class("TolvaneCaller", callerProcedure);
    HX_HWND window = hx_win_create("TolvaneCaller", "caller", 1);
    TolvanePad pad(kSpec);
    Recorder r;
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    ASSERT_EQ(pad.connect(), 0);
    pad.addListener2(&r);
    ASSERT_EQ(pad.startAcquire(window), 0);
    // Every new context replays the script: its reset opens the next one.
    ASSERT_TRUE(pumpUntil([&] { return countOf(calls(), "tolvane WTOpenA") >= 3; }));
    EXPECT_EQ(std::count_if(r.events.begin(), r.events.end(),
                            [](const std::string& e) { return e.rfind("status", 0) == 0; }),
              0);
    // The packet ahead of each reset still reaches the listener as a block of its own.
    EXPECT_GE(std::count(r.events.begin(), r.events.end(), "stop"), 2);
    EXPECT_EQ(pad.stopAcquire(), 0);
    // The pad hooks the caller's window during acquisition; after the stop the old procedure must
    // be back and the pad's property gone.
    EXPECT_EQ(hx_win_get_procedure(window), callerProcedure);
    EXPECT_EQ(hx_win_get_property(window, "KVTablet_Wintab"), nullptr);
    hx_win_destroy(window);
}

// Run in a child process of the test below: connects the pad and expects
// the result that HARVOX_TEST_EXPECTED_CONNECT names.
TEST_F(TolvaneModule, DISABLED_ConnectFromAnotherProcess)
{
    script("");
    TolvanePad pad(kSpec);
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    // Without the variable, as when the test is started by hand, a successful connect is expected.
    const char* expected = getenv("HARVOX_TEST_EXPECTED_CONNECT");
    EXPECT_EQ(pad.connect(), expected != nullptr ? atoi(expected) : 0);
}

// Runs the test above in a child process with the given session and the
// folders of this test; true when it passed.
bool childConnects(const std::string& folder, const char* session, int expected)
{
    // The session id has to be in the environment of a new process, so the child is started afresh
    // and the parent's own session stays as it is.
    const pid_t child = fork();
    if (child == 0) {
        // This very test program, whatever its name.
        const std::string self = "/proc/self/exe";
        const std::string expectedText = std::to_string(expected);
        const std::string sessionText = std::string("HARVOX_SESSION_ID=") + session;
        // The folders are the parent's own temporary ones.
        std::vector<std::string> environment = {
            sessionText,
            "HARVOX_TEST_EXPECTED_CONNECT=" + expectedText,
            "HARVOX_TEST_FOLDER=" + folder,
            std::string("PATH=") + (getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin"),
        };
        // Copied only when set, since a null from getenv cannot be appended to a string.
        for (const char* name : {"HARVOX_REGISTRY_DIR", "HARVOX_RUN_DIR", "HARVOX_SIMPAD", "HARVOX_SIMPAD_LOG",
                                 "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (getenv(name) != nullptr) {
                environment.push_back(std::string(name) + "=" + getenv(name));
            }
        }
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            // The pointers refer to the strings in environment, which must not change from here
            // on. The null entry after the loop ends the list for execle.
            envp.push_back(&entry[0]);
        }
        envp.push_back(nullptr);
        // The filter alone would still skip a DISABLED_ test; the second option makes it run.
        execle(self.c_str(), self.c_str(), "--gtest_filter=TolvaneModule.DISABLED_ConnectFromAnotherProcess",
               "--gtest_also_run_disabled_tests", nullptr, envp.data());
        // Reached only when execle fails. _exit leaves out the exit handlers inherited from the
        // parent, and 127 makes the function return false.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal counts as a failure, not just one with a nonzero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(TolvaneModule, OtherSessionsUseOtherLocks)
{
    script("");
    uint32_t session = 0;
    std::string error;
    ASSERT_TRUE(harvox::platform::getProcessSession(getpid(), &session, &error)) << error;
    std::string text;
    ASSERT_EQ(KVTabletBase::getTerminalSession(&text), 0);
    char expected[16];
    snprintf(expected, sizeof expected, "%08x", session);
    // The text is the session number as eight hexadecimal digits, or empty for session 0.
    EXPECT_EQ(text, session == 0 ? "" : expected);

    TolvanePad pad(kSpec);
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    ASSERT_EQ(pad.connect(), 0);
    const std::string same = std::to_string(session);
    // Adding 1000 gives a number that differs from the current session, whatever that is.
    const std::string other = std::to_string(session + 1000);
    EXPECT_TRUE(childConnects(mFolder.path(), same.c_str(), -25));
    // The parent still holds its pad here, so success shows that the lock depends on the session.
    EXPECT_TRUE(childConnects(mFolder.path(), other.c_str(), 0));
}

}  // namespace
