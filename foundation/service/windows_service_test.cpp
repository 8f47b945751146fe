/*
 * Tests the service class on two levels: in this process through a subclass that records installs
 * and reports, and from outside by running the separate program harvox_test_service with its
 * command switches. The fixture points the registry, run folder, event file and systemd folder
 * into a temporary folder by environment variables. Child processes inherit them, so a test and
 * the daemon it starts work on the same files. The daemon runs on its own, so tests wait, with a
 * bound, for an event line or for its end before they check exit codes, error output, registry
 * values and leftover files.
 */
#include "foundation/service/windows_service.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/base/registry.h"
#include "platform/services/service_control.h"
#include "platform/testing/other_user.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"

namespace de::quorvel::nubex {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\Harvox Test Service";
const char kSourceKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Harvox Test Service";

TEST(WindowsServiceResultTest, TextsAndEventKinds)
{
    using R = WindowsService::Result;
    // The rows cover codes 0 to 13 and two unknown ones, 20 and -1. Success ignores its text, so
    // "x" with code 0 gives "no error". The row with code 4 and error 1060 shows that a system
    // error number is left out of the message there.
    const struct {
        R result;
        const char* text;
        int kind;
    } cases[] = {
        {R(0, "x", 0), "no error", 4},
        {R(1, "OpenService", 5), "OpenService: Windows error 5", 3},
        {R(1, nullptr, 1060), "Windows error 1060", 3},
        {R(2, "installService", 0), "installService: invalid argument", 3},
        {R(3, "run()", 0), "run(): exception", 3},
        {R(4, nullptr, 1060), "service does not exist", 3},
        {R(5), "service already exists", 3},
        {R(6), "service already running", 3},
        {R(7), "service not running", 3},
        {R(8, "installService", 0), "installService: executable file not found", 3},
        {R(9, "installService", 0), "installService: executable file not accessible", 3},
        {R(10), "service started", 0},
        {R(11), "service stopped", 0},
        {R(12, "cannot create thread", 0), "cannot create thread", 3},
        {R(13, "a notice", 0), "a notice", 4},
        {R(20, "x", 0), "x: unknown code 20", 3},
        {R(-1), "unknown code -1", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.toString(), c.text);
        // The expected text is printed on failure, as the loop would not tell which row failed.
        EXPECT_EQ(c.result.getEventKind(), c.kind) << c.text;
    }
}

// Records what the framework asks of the subclass.
class RecordingService : public WindowsService {
public:
    RecordingService() : WindowsService("Harvox Test Service") {}
    using WindowsService::install;

    // Overriding this overload hides the one with six arguments, which the using-declaration above
    // brings back. That one still does a real install, while this one only records. A null
    // configuration is stored as "(null)" to tell it from an empty one.
    Result install(const char* configuration) override
    {
        installs.push_back(configuration == nullptr ? "(null)" : configuration);
        return Result();
    }
    void reportResult(const Result& result) override { reports.push_back(result.toString()); }
    // The dispatcher is not started in this process, so the work and its stop request can stay
    // empty. The separate test program does the real running.
    void run(const char*) override {}
    void requestStop() override {}

    std::vector<std::string> installs;
    std::vector<std::string> reports;
};

// Every test gets its own registry, run folder and event file.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HARVOX_REGISTRY_DIR", (mFolder + "/registry").c_str(), 1);
        setenv("HARVOX_RUN_DIR", (mFolder + "/run").c_str(), 1);
        setenv("HARVOX_EVENT_LOG", (mFolder + "/events.log").c_str(), 1);
        // Units of automatic services go here, never to the machine's systemd.
        setenv("HARVOX_SYSTEMD_DIR", (mFolder + "/systemd").c_str(), 1);
        // Values from the environment the tests were started in must not reach the service code
        // here or in the child programs.
        unsetenv("HARVOX_SERVICE_NAME");
        unsetenv("HARVOX_SERVICE_READY_FD");
        char self[4096];
        // readlink writes no terminating zero, so the string is built from the returned length.
        // The service program is expected beside the test binary: /out/bin/some_test leads to
        // /out/bin/harvox_test_service.
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(length, 0);
        const std::string path(self, static_cast<size_t>(length));
        mProgram = path.substr(0, path.rfind('/')) + "/harvox_test_service";
    }
    void TearDown() override
    {
        // A started daemon outlives the program that started it. It is stopped here, while the
        // temporary folder and the variables that lead to it still exist, even when a failed
        // assertion ended the test early.
        if (harvox::platform::serviceRunning("Harvox Test Service")) {
            run({"-stop"});
            waitUntilStopped();
        }
    }

    // Runs the test service program; returns its exit code, its standard
    // error in *errors.
    int run(const std::vector<std::string>& arguments, std::string* errors = nullptr)
    {
        // A file can be read as soon as the child has ended, even if a daemon it started still
        // holds the descriptor. Reading a pipe would wait until that descriptor is closed.
        const std::string errorFile = mFolder + "/stderr";
        const pid_t child = fork();
        if (child == 0) {
            const int fd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            std::vector<char*> argv = {const_cast<char*>(mProgram.c_str())};
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            execv(mProgram.c_str(), argv.data());
            // Reached only when execv fails. 99 differs from the codes 0, 1 and 2 that main
            // returns, and _exit keeps the copied test process from running its exit handlers.
            _exit(99);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        if (errors != nullptr) {
            std::ifstream in(errorFile);
            std::ostringstream text;
            text << in.rdbuf();
            *errors = text.str();
        }
        // -1 stands for a child that was ended by a signal and so has no exit code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string events() const
    {
        // If the file does not exist yet the result is an empty string, so a wait may begin before
        // the daemon has written its first line.
        std::ifstream in(mFolder + "/events.log");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Waits, bounded, until the event file holds the text.
    bool waitForEvent(const std::string& text) const
    {
        return harvox::testing::waitUntil([&] { return events().find(text) != std::string::npos; },
                                          harvox::testing::kWaitBound, std::chrono::milliseconds(50));
    }

    bool waitUntilStopped() const
    {
        // A stop request can return before the daemon is gone, so tests that look at leftover
        // files or start again wait here first.
        return harvox::testing::waitUntil([] { return !harvox::platform::serviceRunning("Harvox Test Service"); },
                                          harvox::testing::kWaitBound, std::chrono::milliseconds(50));
    }

    // The files of the service's run folder (lock, control socket).
    std::vector<std::string> runFiles() const
    {
        std::vector<std::string> names;
        std::error_code error;
        // With the error argument a missing folder yields no entries instead of an exception, so
        // "no folder" and "no files" both give an empty list.
        for (const auto& entry : std::filesystem::directory_iterator(mFolder + "/run/service", error))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // The pid of the running daemon, from its first event line
    // "...Harvox Test Service[<pid>]: ...".
    pid_t daemonPid() const
    {
        const std::string text = events();
        const size_t open = text.find("Harvox Test Service[");
        // "Harvox Test Service[" has 20 characters, and stoi stops at the closing bracket: "Harvox
        // Test Service[4711]: ..." gives 4711. The first line in the file counts, so the file must
        // be emptied before a second daemon is asked for its pid.
        return open == std::string::npos ? -1 : std::stoi(text.substr(open + 20));
    }

    std::string readString(const char* keyPath, const char* name) const
    {
        ConstRegistryKey root;
        root.setRoot(ConstRegistryKey::kLocalMachine);
        ConstRegistryKey key;
        RegistryValue value;
        // A missing key, a missing value and a value that is not a string all give "(none)", so a
        // test cannot tell them apart by this text.
        if (key.open(root, keyPath) != kRegistryOk || value.query(key, name) != kRegistryOk ||
            value.getString() == nullptr) {
            return "(none)";
        }
        return value.getString();
    }

    // Must be declared before mFolder, which is initialised from it. The folder lasts as long as
    // the fixture object, and so through TearDown.
    harvox::testing::TemporaryFolder mTemporary{"windows_service_test"};
    const std::string mFolder = mTemporary.path();
    std::string mProgram;
};

TEST_F(ServiceTest, MainDispatchesTheSwitches)
{
    RecordingService service;
    char program[] = "program";
    char install[] = "-install";
    char file[] = "config.ini";
    char capital[] = "-Install";
    char unknown[] = "-frobnicate";
    char stop[] = "-stop";
    // Each array ends with a null pointer like a real argv, and the count given to main leaves it
    // out.
    char* one[] = {program, install, nullptr};
    char* two[] = {program, install, file, nullptr};
    char* three[] = {program, install, file, file, nullptr};
    char* spelt[] = {program, capital, nullptr};
    char* other[] = {program, unknown, nullptr};
    char* none[] = {program, nullptr};
    char* stopping[] = {program, stop, nullptr};
    EXPECT_EQ(service.main(2, one), 0);
    EXPECT_EQ(service.main(3, two), 0);
    EXPECT_EQ(service.installs, (std::vector<std::string>{"(null)", "config.ini"}));
    // Too many arguments, a capital letter in the switch, an unknown switch and no switch at all
    // give 1. None of them installs or reports anything, as the checks below confirm.
    EXPECT_EQ(service.main(4, three), 1);
    EXPECT_EQ(service.main(2, spelt), 1);
    EXPECT_EQ(service.main(2, other), 1);
    EXPECT_EQ(service.main(1, none), 1);
    EXPECT_EQ(service.installs.size(), 2u);
    EXPECT_TRUE(service.reports.empty());
    EXPECT_FALSE(service.isService());

    // stop is not overridden, so this reaches the real service manager. The failure gives exit
    // code 2 and exactly one report.
    EXPECT_EQ(service.main(2, stopping), 2);  // nothing installed
    EXPECT_EQ(service.reports, (std::vector<std::string>{"service does not exist"}));
}

TEST_F(ServiceTest, InstallChecksItsArguments)
{
    RecordingService service;
    const std::string notExecutable = mFolder + "/plain";
    std::ofstream(notExecutable) << "x";
    // Start type 2 is outside 0 and 1, and flags 2 sets a bit other than bit 0. The display name
    // and the description may not be null either.
    EXPECT_EQ(service.install(nullptr, nullptr, "d", "d", 2, 0).toString(), "installService: invalid argument");
    EXPECT_EQ(service.install(nullptr, nullptr, "d", "d", 1, 2).toString(), "installService: invalid argument");
    EXPECT_EQ(service.install(nullptr, nullptr, nullptr, "d", 1, 0).toString(), "installService: invalid argument");
    EXPECT_EQ(service.install(nullptr, nullptr, "d", nullptr, 1, 0).toString(), "installService: invalid argument");
    EXPECT_EQ(service.install((mFolder + "/missing").c_str(), nullptr, "d", "d", 1, 0).toString(),
              "installService: executable file not found");
    // A stream creates a file without execute bits, so chmod only makes sure of that for root.
    // Root, too, cannot execute a file that has no execute bit at all.
    if (geteuid() != 0 || chmod(notExecutable.c_str(), 0644) == 0) {
        EXPECT_EQ(service.install(notExecutable.c_str(), nullptr, "d", "d", 1, 0).toString(),
                  "installService: executable file not accessible");
    }
}

TEST_F(ServiceTest, InstallWritesTheServiceAndItsEventSource)
{
    RecordingService service;
    // Start type 0 and flags 1 are the less usual choices. They are stored as Start 3 and as Type
    // 0x110, which is 0x10 for an own process plus 0x100 for interactive.
    const WindowsService::Result installed =
        service.install(mProgram.c_str(), "port=6614", "Display", "What it does", 0, 1);
    ASSERT_EQ(installed.code, 0) << installed.toString();
    EXPECT_EQ(readString(kServiceKey, "Configuration"), "port=6614");
    EXPECT_EQ(readString(kServiceKey, "Description"), "What it does");
    EXPECT_EQ(readString(kServiceKey, "DisplayName"), "Display");
    EXPECT_EQ(readString(kSourceKey, "EventMessageFile"), mProgram);
    EXPECT_EQ(readString(kSourceKey, "CategoryMessageFile"), mProgram);
    ConstRegistryKey root;
    root.setRoot(ConstRegistryKey::kLocalMachine);
    ConstRegistryKey key;
    RegistryValue value;
    ASSERT_EQ(key.open(root, kSourceKey), kRegistryOk);
    ASSERT_EQ(value.query(key, "TypesSupported"), kRegistryOk);
    EXPECT_EQ(value.getDword(), 7u);
    ASSERT_EQ(value.query(key, "CategoryCount"), kRegistryOk);
    EXPECT_EQ(value.getDword(), 1u);
    ASSERT_EQ(key.open(root, kServiceKey), kRegistryOk);
    ASSERT_EQ(value.query(key, "Type"), kRegistryOk);
    EXPECT_EQ(value.getDword(), 0x110u);  // own process, interactive
    ASSERT_EQ(value.query(key, "Start"), kRegistryOk);
    EXPECT_EQ(value.getDword(), 3u);  // on demand

    // The service is still installed, so a second install is refused although its other arguments
    // differ.
    EXPECT_EQ(service.install(mProgram.c_str(), nullptr, "d", "d", 1, 0).toString(), "service already exists");
    // Installed but never started: stop and pause answer "not running", not "does not exist".
    EXPECT_EQ(service.stop().toString(), "service not running");
    EXPECT_EQ(service.pause().toString(), "service not running");
    EXPECT_EQ(service.uninstall().code, 0);
    EXPECT_EQ(readString(kServiceKey, "Configuration"), "(none)");
    // Uninstalling removes the event source key along with the service key.
    EXPECT_EQ(readString(kSourceKey, "EventMessageFile"), "(none)");
    EXPECT_EQ(service.uninstall().toString(), "service does not exist");
    EXPECT_EQ(service.start().toString(), "service does not exist");
}

TEST_F(ServiceTest, OnlyRootMayInstall)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    // Root makes the registry folder beforehand, so that nobody can read it but not write to it.
    ASSERT_EQ(mkdir((mFolder + "/registry").c_str(), 0755), 0);
    // Lets the child enter the temporary folder once it has become nobody.
    ASSERT_EQ(chmod(mFolder.c_str(), 0755), 0);
    // The child, as nobody, tells what the install answered.
    int answer[2];
    // A failed expectation in the child would be lost to this process, so the child sends the
    // answer as text and the parent checks it.
    ASSERT_EQ(pipe(answer), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        std::string text = "cannot become nobody";
        // The group has to change first: after setuid the process no longer has the right to
        // change it.
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            // /bin/true, which nobody reaches: the test's own program may
            // lie below a folder closed to others (a checkout in /root).
            RecordingService service;
            text = service.install("/bin/true", nullptr, "d", "d", 1, 0).toString();
        }
        const bool written = write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // _exit skips the fixture's destructors, which would otherwise work on the parent's
        // temporary folder from the child.
        _exit(written ? 0 : 1);
    }
    // The read loop ends only when no write end is open any more, this process's own copy
    // included.
    close(answer[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(answer[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(answer[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A raw status of 0 means a normal end with exit code 0, so the whole text was written.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "OpenSCManager: Windows error 5");
}

// Root starts the installed program at boot and at every start: -install
// refuses one that another user could change or put at its name, and says
// which folder or link is to blame.
TEST_F(ServiceTest, InstallRefusesAProgramThatAnotherUserMayChange)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user needs root";
    }
    ASSERT_EQ(chmod(mFolder.c_str(), 0755), 0);
    // The other user's build tree with a program of root's in it, and a link
    // of theirs to a program of root's.
    const std::string theirs = mFolder + "/theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    // Copied while the folder is still root's, so the file belongs to root. The folder is then
    // given away, and its owner can put another file at that name.
    ASSERT_TRUE(std::filesystem::copy_file("/bin/true", theirs + "/Harvox3"));
    ASSERT_EQ(chown(theirs.c_str(), harvox::testing::kOtherUser, harvox::testing::kOtherUser), 0);
    // The other user has to create the link for it to belong to them; its target is a program of
    // root's.
    ASSERT_EQ(harvox::testing::runAsOtherUser("ln -s /bin/true '" + theirs + "/link'"), 0);
    // A program of theirs in a folder of root's.
    const std::string ownedByThem = mFolder + "/Harvox3";
    ASSERT_TRUE(std::filesystem::copy_file("/bin/true", ownedByThem));
    ASSERT_EQ(chown(ownedByThem.c_str(), harvox::testing::kOtherUser, harvox::testing::kOtherUser), 0);
    // The second row repeats the first with start on demand, so the refusal is not limited to
    // automatic start. The blamed path is the folder, the link or the file itself, depending on
    // which one the other user controls.
    const struct {
        std::string program;
        int startType;
        std::string blamed;
    } cases[] = {
        {theirs + "/Harvox3", 1, theirs + ": another user may change it"},
        {theirs + "/Harvox3", 0, theirs + ": another user may change it"},
        {theirs + "/link", 1, theirs + "/link: it is a link that another user may have made"},
        {ownedByThem, 1, ownedByThem + ": another user may change it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        RecordingService service;
        EXPECT_EQ(service.install(c.program.c_str(), nullptr, "d", "d", c.startType, 0).toString(),
                  "no service is installed for " + c.program + ": " + c.blamed);
        // A refused install leaves nothing behind, neither the registry key nor a systemd unit.
        // The unit's name is the service name in lower case with hyphens for spaces.
        EXPECT_EQ(readString(kServiceKey, "DisplayName"), "(none)");
        EXPECT_FALSE(std::filesystem::exists(mFolder + "/systemd/harvox-test-service.service"));
    }
}

// The run folder holds the lock and the control socket that -stop, -start
// and the service's own end trust: one that another user owns is refused.
TEST_F(ServiceTest, StartRefusesARunFolderOfAnotherUser)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user needs root";
    }
    ASSERT_EQ(chmod(mFolder.c_str(), 0755), 0);
    const std::string shared = mFolder + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    // mkdir applies the umask to its mode, so chmod sets the full one. Like /tmp, the folder is
    // then open to all users, and the other user can create "service" in it before root does.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(harvox::testing::runAsOtherUser("mkdir '" + shared + "/service'"), 0);
    // Replaces the run folder chosen in SetUp, for this process and the programs it starts. The
    // next test's SetUp sets it again.
    setenv("HARVOX_RUN_DIR", shared.c_str(), 1);
    std::string errors;
    // Installing does not need the run folder, so the refusal comes only with -start.
    ASSERT_EQ(run({"-install"}, &errors), 0) << errors;
    EXPECT_EQ(run({"-start"}, &errors), 2);
    EXPECT_EQ(errors, "the run folder " + shared + "/service is refused: another user may change it\n");
    EXPECT_FALSE(harvox::platform::serviceRunning("Harvox Test Service"));
    // The refused start put neither a lock nor a control socket into the folder.
    EXPECT_TRUE(std::filesystem::is_empty(shared + "/service"));
    // Nothing of the service went there before either.
    EXPECT_THAT(events(), Not(HasSubstr("service started")));
}

TEST_F(ServiceTest, LogEventWritesAtMostEightStrings)
{
    RecordingService service;
    // The count says 10, but only the first 8 strings are written, separated by tabs; s9 and s10
    // are dropped.
    service.logEvent(WindowsService::kEventWarning, 0, 0, 10, "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9",
                     "s10");
    const std::string text = events();
    EXPECT_THAT(text, HasSubstr("Harvox Test Service["));
    EXPECT_THAT(text, HasSubstr("warning: s1\ts2\ts3\ts4\ts5\ts6\ts7\ts8\n"));
    EXPECT_THAT(text, Not(HasSubstr("s9")));
}

TEST_F(ServiceTest, ServiceRunsThroughTheServiceManager)
{
    std::string errors;
    ASSERT_EQ(run({"-install", "a=1"}, &errors), 0) << errors;
    EXPECT_EQ(readString(kServiceKey, "Configuration"), "a=1");
    EXPECT_EQ(readString(kServiceKey, "Description"), "Harvox Test Service");

    ASSERT_EQ(run({"-start"}, &errors), 0) << errors;
    // The event is written by the daemon, not by the -start program that has just ended, so it is
    // waited for.
    ASSERT_TRUE(waitForEvent("service started")) << events();
    // The server thread logs it, maybe after the start was reported.
    EXPECT_TRUE(waitForEvent("information: configuration: a=1\n")) << events();
    EXPECT_TRUE(harvox::platform::serviceRunning("Harvox Test Service"));
    harvox::platform::ServiceStatus status = {};
    // Interrogate makes the control handler report its status record again without changing it.
    ASSERT_EQ(harvox::platform::controlService("Harvox Test Service", harvox::platform::kControlInterrogate, &status),
              0u);
    EXPECT_EQ(status.serviceType, 0x10u);
    EXPECT_EQ(status.currentState, static_cast<uint32_t>(harvox::platform::kServiceRunning));
    EXPECT_EQ(status.controlsAccepted, 5u);  // stop and shutdown
    // setState clears the checkpoint and the wait hint as soon as the state is no longer start
    // pending.
    EXPECT_EQ(status.checkPoint, 0u);
    EXPECT_EQ(status.waitHint, 0u);

    EXPECT_EQ(run({"-start"}, &errors), 2);
    EXPECT_EQ(errors, "service already running\n");
    EXPECT_EQ(run({"-pause"}, &errors), 2);  // the service takes no pause
    EXPECT_EQ(errors, "ControlService: Windows error 1052\n");
    EXPECT_EQ(run({"-resume"}, &errors), 2);
    EXPECT_EQ(errors, "ControlService: Windows error 1052\n");

    // Exit code 0 and empty error output say that the request was accepted. The end of the service
    // is waited for separately.
    EXPECT_EQ(run({"-stop"}, &errors), 0);
    EXPECT_EQ(errors, "");
    ASSERT_TRUE(waitUntilStopped());
    EXPECT_THAT(events(), HasSubstr("success: service stopped\n"));
    // A service that has ended leaves neither its lock nor its socket.
    EXPECT_EQ(runFiles(), std::vector<std::string>{});
    EXPECT_EQ(run({"-stop"}, &errors), 2);
    EXPECT_EQ(errors, "service not running\n");

    // The store, which holds more than the service, stays; -uninstall says so.
    EXPECT_EQ(run({"-uninstall"}, &errors), 0) << errors;
    // The notice goes to the error output although the exit code is 0, so text there does not by
    // itself mean failure.
    EXPECT_EQ(errors, "the service's keys are removed; the registry store " + mFolder +
                          "/registry/HKLM.reg stays, with the settings of the pads and of other programs\n");
    EXPECT_EQ(run({"-start"}, &errors), 2);
    EXPECT_EQ(errors, "service does not exist\n");
    // An unknown switch gives 1, nothing done, unlike the 2 of an operation that failed.
    EXPECT_EQ(run({"-bogus"}, &errors), 1);
}

TEST_F(ServiceTest, ServiceEndsWhenRunReturnsOrThrows)
{
    // The configuration tells the test program's run() how to end, by returning or by throwing.
    for (const char* configuration : {"return", "throw"}) {
        std::string errors;
        ASSERT_EQ(run({"-install", configuration}, &errors), 0) << errors;
        ASSERT_EQ(run({"-start"}, &errors), 0) << errors;
        // No stop is requested here: when run() ends, the server thread itself signals the stop
        // event, and the service stops in the usual way.
        ASSERT_TRUE(waitForEvent("service stopped")) << events();
        ASSERT_TRUE(waitUntilStopped());
        if (std::string(configuration) == "throw") {
            // The exception is logged from the server thread, and "service stopped" still follows.
            EXPECT_THAT(events(), HasSubstr("error: run(): exception\n"));
        }
        EXPECT_THAT(events(), HasSubstr("service started"));
        ASSERT_EQ(run({"-uninstall"}, &errors), 0) << errors;
        // Without emptying the file, the second round would find the first round's "service
        // stopped" and go on too early.
        std::ofstream(mFolder + "/events.log", std::ios::trunc).close();
    }
}

TEST_F(ServiceTest, TerminateSignalStopsTheService)
{
    std::string errors;
    ASSERT_EQ(run({"-install"}, &errors), 0) << errors;
    EXPECT_EQ(readString(kServiceKey, "Configuration"), "(none)");
    ASSERT_EQ(run({"-start"}, &errors), 0) << errors;
    ASSERT_TRUE(waitForEvent("service started")) << events();
    // Without a stored configuration run() gets an empty string, so nothing stands between the
    // colon with its space and the line end.
    EXPECT_TRUE(waitForEvent("configuration: \n")) << events();
    const pid_t daemon = daemonPid();
    ASSERT_GT(daemon, 0) << events();
    // The signal has to lead to an orderly end: the "service stopped" event below would be missing
    // if it simply killed the process.
    ASSERT_EQ(kill(daemon, SIGTERM), 0);
    ASSERT_TRUE(waitForEvent("service stopped")) << events();
    EXPECT_TRUE(waitUntilStopped());
}

// A daemon killed outright leaves its lock and control socket behind; they
// keep nothing from starting again (the lock is free), and -uninstall
// removes them. A service that still runs keeps its own through -uninstall
// and removes them when it ends.
TEST_F(ServiceTest, UninstallRemovesTheRunFilesOfAServiceThatDoesNotRun)
{
    // The file names are the service name in lower case, with each space written as %20.
    const std::vector<std::string> runFilesOfTheService = {"harvox%20test%20service.lock",
                                                           "harvox%20test%20service.sock"};
    const auto sortedRunFiles = [this] {
        std::vector<std::string> files = runFiles();
        // A directory lists its entries in no fixed order, so they are sorted before comparing.
        std::sort(files.begin(), files.end());
        return files;
    };
    std::string errors;
    // Starts the service; its daemon's pid.
    const auto start = [&] {
        // Emptied so that the wait and daemonPid see only lines of the new daemon, not those of
        // the one before.
        std::ofstream(mFolder + "/events.log", std::ios::trunc).close();
        EXPECT_EQ(run({"-start"}, &errors), 0) << errors;
        EXPECT_TRUE(waitForEvent("service started")) << events();
        return daemonPid();
    };
    ASSERT_EQ(run({"-install"}, &errors), 0) << errors;
    // The order matters: the killed daemon of the first round leaves its files, and the second
    // round has to start in spite of them.
    for (const int signal : {SIGKILL, SIGTERM}) {
        const pid_t daemon = start();
        ASSERT_GT(daemon, 0) << events();
        if (signal == SIGKILL) {
            // SIGKILL cannot be handled, so the daemon has no chance to remove its files.
            ASSERT_EQ(kill(daemon, SIGKILL), 0);
            ASSERT_TRUE(waitUntilStopped());
            EXPECT_EQ(sortedRunFiles(), runFilesOfTheService);
            continue;
        }
        // Removes the installed service while its daemon goes on running, and the daemon keeps its
        // lock and socket.
        ASSERT_EQ(run({"-uninstall"}, &errors), 0) << errors;
        EXPECT_EQ(sortedRunFiles(), runFilesOfTheService);
        EXPECT_TRUE(harvox::platform::serviceRunning("Harvox Test Service"));
        // -stop would only answer "service does not exist" now, so the daemon is ended by a signal
        // and removes its files itself.
        ASSERT_EQ(kill(daemon, SIGTERM), 0);
        ASSERT_TRUE(waitUntilStopped());
        EXPECT_EQ(sortedRunFiles(), std::vector<std::string>{});
    }

    // The second round uninstalled the service, so it is installed again for the last case: a
    // daemon that was killed, followed by -uninstall.
    ASSERT_EQ(run({"-install"}, &errors), 0) << errors;
    const pid_t daemon = start();
    ASSERT_GT(daemon, 0) << events();
    ASSERT_EQ(kill(daemon, SIGKILL), 0);
    ASSERT_TRUE(waitUntilStopped());
    ASSERT_EQ(run({"-uninstall"}, &errors), 0) << errors;
    // With no daemon left to clean up, -uninstall has removed both files itself.
    EXPECT_EQ(sortedRunFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace de::quorvel::nubex
