// The tree that `cmake --install` makes of this build: the programs, the
// driver library with its modules and the documentation where
// packaging/contents.txt puts them, with run paths that hold below any
// prefix. From there the service answers, the driver library drives a pad,
// and -install enters a service that starts the installed program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "connector/testing/free_port.h"
#include "paddriver/transport/testing/padsim_process.h"
#include "paddriver/support/testing/patient_reply.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "programs/testing/program_runner.h"

namespace {

using namespace harvox::testing;
namespace fs = std::filesystem;

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The paths packaging/contents.txt lists, and the files of docs/ below the
// documentation folder.
std::set<std::string> expectedContents()
{
    std::set<std::string> paths;
    std::ifstream list(HARVOX_SOURCE_DIR "/packaging/contents.txt");
    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && line[0] != '#')
            paths.insert(line);
    }
    const fs::path docs = HARVOX_SOURCE_DIR "/docs";
    if (fs::is_directory(docs)) {
        for (const auto& entry : fs::recursive_directory_iterator(docs)) {
            if (!entry.is_directory())
                paths.insert("share/doc/harvox3/docs/" + entry.path().lexically_relative(docs).string());
        }
    }
    return paths;
}

// The run path of an ELF file, as readelf shows it.
std::string runPath(const std::string& file)
{
    const std::string dynamic = commandOutput("readelf -d '" + file + "'");
    const size_t at = dynamic.find("Library runpath: [");
    return at == std::string::npos ? "(none)" : dynamic.substr(at + 18, dynamic.find(']', at) - at - 18);
}

class InstalledTree : public ::testing::Test {
protected:
    // One install for the suite, into <scratch>/usr.
    static void SetUpTestSuite()
    {
        sScratch = new TemporaryFolder("harvox3-installed");
        Program install(CMAKE_COMMAND, {"--install", HARVOX_BUILD_DIR, "--prefix", prefix()}, {"PATH=/usr/bin:/bin"});
        sInstall = new Outcome(install.finish(120));
    }
    static void TearDownTestSuite()
    {
        delete sInstall;
        delete sScratch;
    }
    void SetUp() override { ASSERT_EQ(0, sInstall->exitCode) << sInstall->out << sInstall->err; }

    static std::string prefix() { return *sScratch / "usr"; }
    static std::string program(const char* name) { return prefix() + "/bin/" + name; }

    static TemporaryFolder* sScratch;
    static Outcome* sInstall;
    TempRoot mRoot;
};

TemporaryFolder* InstalledTree::sScratch = nullptr;
Outcome* InstalledTree::sInstall = nullptr;

// Nothing more and nothing less than the list (no test equipment: padsim,
// the simulated and test modules, the test programs), every program and
// library with a run path relative to its own folder, never one into the
// build nor an empty entry, and the FreeImage link resolving.
TEST_F(InstalledTree, HoldsTheListedFilesWithRunPathsOfTheirOwn)
{
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(prefix())) {
        if (!entry.is_directory())
            found.insert(entry.path().lexically_relative(prefix()).string());
    }
    EXPECT_EQ(expectedContents(), found);
    for (const std::string& path : found) {
        const std::string file = prefix() + "/" + path;
        if (fs::is_symlink(file) || path.rfind("share/", 0) == 0)
            continue;
        EXPECT_EQ(path.rfind("bin/", 0) == 0          ? "$ORIGIN/../lib/harvox3:$ORIGIN"
                  : path == "lib/harvox3/libzerr64.so" ? "$ORIGIN:$ORIGIN/../../harvox3"
                                                       : "$ORIGIN",
                  runPath(file))
            << path;
    }
    // Built with the run path it is installed with: install rewrites none,
    // so none is padded in the build tree with empty entries, which the
    // loader would take for the current directory.
    EXPECT_EQ("$ORIGIN/../lib/harvox3:$ORIGIN", runPath(HARVOX3_PROGRAM));
    EXPECT_TRUE(fs::is_regular_file(prefix() + "/lib/harvox3/libKVFreeImage_1.so"));
    EXPECT_EQ("libWtsApi32.so", fs::read_symlink(prefix() + "/lib/harvox3/libWtsapi32.so").string());
}

// Where FreeRDP looks for the add-in of `/vc:harvox`, a link to the plug-in
// that, loaded by that path, finds every library it needs.
TEST_F(InstalledTree, FreeRdpAddInLoadsFromFreeRdpsFolder)
{
    const std::string addIn = prefix() + "/lib/x86_64-linux-gnu/freerdp2/libharvox-client.so";
    EXPECT_EQ("../../harvox3/libzerr64.so", fs::read_symlink(addIn).string());
    const std::string libraries = commandOutput("ldd '" + addIn + "' 2>&1");
    EXPECT_EQ(std::string::npos, libraries.find("not found")) << libraries;
    EXPECT_NE(std::string::npos, libraries.find(prefix() + "/lib/x86_64-linux-gnu/freerdp2/../../harvox3/libplatform_sessions.so"))
        << libraries;
}

TEST_F(InstalledTree, ServiceAnswersOnAFreePort)
{
    Outcome outcome = runProgram(program("Harvox3").c_str(), {"-version"}, mRoot);
    EXPECT_EQ(0, outcome.exitCode) << outcome.err;
    EXPECT_EQ(0u, outcome.out.find("Harvox3 3.0.2.14 -- ")) << outcome.out;

    const std::string port = std::to_string(freePort());
    Program server(program("Harvox3").c_str(), {"-server", "port=" + port + ";samples=2"}, mRoot.environment());
    const std::string url = "http://127.0.0.1:" + port;
    EXPECT_EQ("{\"start\":{\"version\":[1,0]}}", curlWhenReady({"-d", "{}", url + "/capture/start"}));
    EXPECT_NE(std::string::npos,
              curl({"-d", "{\"action\":\"select\",\"dev\":0}", url + "/capture"}).find("MockDevice"));
    server.interrupt();
    outcome = server.finish(30);
    EXPECT_EQ(0, outcome.exitCode) << outcome.err;
}

// The module search finds the installed driver library through the
// loader's search of the module library (no HARVOX_MODULE_DIR, nothing
// beside the program), and it drives padsim over TCP.
TEST_F(InstalledTree, DriverLibraryDrivesAPad)
{
    PadsimProcess pad({"--model", "STU-540", "--tcp", "127.0.0.1:0", "--log", mRoot.path() + "/pad.log"});
    const std::string host = pad.waitFor("ready tcp ");
    ASSERT_FALSE(host.empty());
    std::ofstream(mRoot.path() + "/Tablet.ini")
        << "[WTAVRINE]\n" << patientReplyLine() << "USBPad = 4\nPadHosts = " << host << "\n";
    std::vector<std::string> environment = mRoot.environment();
    environment.push_back("HOME=" + mRoot.path());
    const std::string port = std::to_string(freePort());
    Program server(program("Harvox3").c_str(), {"-server", "port=" + port}, environment);
    const std::string url = "http://127.0.0.1:" + port;
    ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", curlWhenReady({"-d", "{}", url + "/capture/start"}));
    const std::string listed = curl({"-d", "{\"action\":\"enumerate\"}", url + "/capture"});
    const size_t tolvane = listed.find("\"module\":\"Tolvane\"");
    ASSERT_NE(std::string::npos, tolvane) << listed << server.errorSoFar();
    const size_t dev = listed.rfind("{\"dev\":", tolvane);
    ASSERT_NE(std::string::npos, dev) << listed;
    const std::string selected = curl({"-d",
                                       "{\"action\":\"select\",\"dev\":" +
                                           std::to_string(std::atoi(listed.c_str() + dev + 7)) + "}",
                                       url + "/capture"});
    EXPECT_NE(std::string::npos, selected.find("\"displayWidth\":800")) << selected;
    server.interrupt();
    EXPECT_EQ(0, server.finish(30).exitCode);
}

// -install names the program's real path, also when it was started through
// a link elsewhere; the service manager then starts the installed program.
TEST_F(InstalledTree, InstallEntersTheInstalledProgram)
{
    const std::string link = mRoot.path() + "/Harvox3";
    fs::create_symlink(program("Harvox3"), link);
    const std::string port = std::to_string(freePort());
    Outcome outcome = runProgram(link.c_str(), {"-install", "port=" + port + ";samples=2"}, mRoot);
    ASSERT_EQ(0, outcome.exitCode) << outcome.err;
    const std::string unit = fileText(mRoot.path() + "/systemd/harvox-capture-service-3.service");
    EXPECT_NE(std::string::npos,
              unit.find("ExecStart=\"" + fs::canonical(program("Harvox3")).string() + "\" \"-start\"\n"))
        << unit;

    outcome = runProgram(link.c_str(), {"-start"}, mRoot);
    ASSERT_EQ(0, outcome.exitCode) << outcome.err;
    const std::string url = "http://127.0.0.1:" + port;
    EXPECT_EQ("{\"start\":{\"version\":[1,0]}}", curlWhenReady({"-d", "{}", url + "/capture/start"}));
    EXPECT_EQ(0, runProgram(link.c_str(), {"-stop"}, mRoot).exitCode);
    EXPECT_TRUE(waitUntil([&] { return curl({"-d", "{}", url + "/capture/stop"}).empty(); }, kWaitBound,
                          std::chrono::milliseconds(100)));
    EXPECT_EQ(0, runProgram(link.c_str(), {"-uninstall"}, mRoot).exitCode);
}

}  // namespace
