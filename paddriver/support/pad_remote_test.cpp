/*
 * Checks the terminal server test, the loading of WtsApi32 and the client address query under
 * different settings of the environment. Each case does its work in a forked child, which starts
 * with no module bound and takes its environment changes with it when it ends. Inside the child
 * the checks are plain comparisons that end in an exit code, because a failed expectation there
 * would not reach the parent's test result. The parent expects 0; the captured log lines tell
 * which way the code went.
 */
#include "paddriver/support/pad_remote.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/testing/temporary_folder.h"
#include "utility/testing/log_capture.h"

namespace {

// The binding of WtsApi32 is made once per process: every case runs in a
// child process of its own. The child's exit code says whether the checks
// held (0) or which failed.
int inChild(const std::function<int()>& body)
{
    const pid_t child = fork();
    // _exit runs neither exit handlers nor the destructors of objects on the parent's stack, so
    // the child does not tear down the test program or the temporary folder it shares with the
    // parent.
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit code. It counts as 100, which no body returns, so a
    // crash is told apart from a failed check.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

std::string programFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// The whole line must match: the level digit in front and the line feed at the end belong to it.
bool logged(const utility_test::LogCapture& capture, const std::string& message)
{
    for (const std::string& line : capture.messages()) {
        if (line == message)
            return true;
    }
    return false;
}

TEST(TerminalServerClient, WithoutTheSuiteBitNothingIsLoaded)
{
    EXPECT_EQ(inChild([] {
                  // The variable may have come in from the shell that started the tests.
                  unsetenv("HARVOX_TERMINAL_SERVER");
                  const utility_test::LogCapture capture;
                  std::string address;
                  if (getTerminalServerClient(address) != -1 || !address.empty())
                      return 1;
                  if (!logged(capture, "3 isTerminalServer(): Terminal Server environment false\n") ||
                      !logged(capture, "3 getTerminalServerClient(): Not a Terminal Server environment\n"))
                      return 2;
                  return capture.messages().size() == 2 ? 0 : 3;  // no load was tried
              }),
              0);
}

TEST(TerminalServerClient, AppendsTheIPv4AddressAndRefusesIPv6)
{
    EXPECT_EQ(inChild([] {
                  setenv("HARVOX_TERMINAL_SERVER", "1", 1);
                  setenv("HARVOX_CLIENT_ADDRESS", "192.0.2.5", 1);
                  // The text starts non-empty to show that the address is appended and does not
                  // replace what is there.
                  std::string address = "host ";
                  if (loadWtsApi() != 1 || getTerminalServerClient(address) != 0 || address != "host 192.0.2.5")
                      return 1;
                  // The module stays bound from the call above; the new address must still be
                  // seen, so the query cannot rest on an earlier answer.
                  setenv("HARVOX_CLIENT_ADDRESS", "2001:db8::5", 1);
                  const utility_test::LogCapture capture;
                  std::string v6;
                  if (getTerminalServerClient(v6) != -1 || !v6.empty())
                      return 2;
                  return logged(capture, "2 getTerminalServerClient(): WTS client address family 23 is not IPv4\n")
                             ? 0
                             : 3;
              }),
              0);
}

TEST(TerminalServerClient, BrokenModulesAreReportedOnceAndNotRetried)
{
    harvox::testing::TemporaryFolder folder("pad_remote_test");
    const struct {
        const char* what;
        std::function<void(harvox::testing::TemporaryFolder&)> make;
        const char* line;
    } cases[] = {
        {"not loadable", [](harvox::testing::TemporaryFolder& at) { at.write("libWtsApi32.so", "junk"); },
         "3 loadWtsApi(): Not a Terminal Server environment, cannot load WtsApi32.dll\n"},
        {"entry points missing",
         [](harvox::testing::TemporaryFolder& at) {
             std::filesystem::copy_file(programFolder() + "/libHarvoxTestModule.so", at / "libWtsApi32.so",
                                        std::filesystem::copy_options::overwrite_existing);
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is put in place before the fork, so the child finds it at its first load.
        c.make(folder);
        EXPECT_EQ(inChild([&] {
                      setenv("HARVOX_MODULE_DIR", folder.path().c_str(), 1);
                      setenv("HARVOX_TERMINAL_SERVER", "1", 1);
                      const utility_test::LogCapture capture;
                      std::string address;
                      if (loadWtsApi() != -1 || getTerminalServerClient(address) != -1 || loadWtsApi() != -1)
                          return 1;
                      // Each failed load leaves one line of either kind. Three calls with one such
                      // line show that only the first call tried; a retry would make it 2 or 3.
                      int loads = 0;
                      for (const std::string& line : capture.messages()) {
                          loads += line.find("cannot load Module") != std::string::npos ||
                                   line.find("cannot find module entry point") != std::string::npos;
                      }
                      if (loads != 1)
                          return 2;
                      if (c.line != nullptr)
                          return logged(capture, c.line) ? 0 : 3;
                      // A null line in the table means that only the beginning is compared (rfind
                      // at position 0), as the rest of the message is not fixed here.
                      for (const std::string& line : capture.messages()) {
                          if (line.rfind("2 loadWtsApi(): cannot find module entry point WTSQuerySessionInformation "
                                         "(",
                                         0) == 0)
                              return 0;
                      }
                      return 4;
                  }),
                  0);
    }
}

}  // namespace
