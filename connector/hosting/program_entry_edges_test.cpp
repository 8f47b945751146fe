// The command line of Harvox3 where "-session" meets "-version", and the
// blank test of the configuration readers.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "connector/common/blank.h"
#include "connector/testing/child_program.h"
#include "platform/testing/temporary_folder.h"

namespace {

std::string fileText(const std::string& name)
{
    std::ostringstream text;
    text << std::ifstream(name).rdbuf();
    return text.str();
}

// Pipes and the event log of the programs that a test starts.
class ProgramEnvironment {
public:
    ProgramEnvironment()
    {
        setenv("HARVOX_PIPE_DIR", mDir.path().c_str(), 1);
        setenv("HARVOX_EVENT_LOG", eventLog().c_str(), 1);
    }
    ~ProgramEnvironment()
    {
        unsetenv("HARVOX_PIPE_DIR");
        unsetenv("HARVOX_EVENT_LOG");
    }
    std::string eventLog() const { return mDir.path() + "/events.log"; }

private:
    harvox::testing::TemporaryFolder mDir{"connector-test"};
};

TEST(ProgramEntry, SessionIsTakenBeforeVersion)
{
    // "-version" after "-session" is the worker's configuration: the name
    // of a configuration file, which is not there. The worker reports that
    // (in the event log too without "-d") and ends with 2; no version line
    // is printed.
    ASSERT_FALSE(std::filesystem::exists("-version"));
    const struct {
        std::vector<std::string> arguments;
        bool toStandardError;  // "-d": messages go to standard error
    } cases[] = {
        {{"-session", "-version"}, false},
        {{"-session", "-d", "-version"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.size());
        ProgramEnvironment environment;
        std::vector<std::string> argv = {programBesideTest("Harvox3")};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const ChildResult result = runChild(argv, 30);
        EXPECT_EQ(2, result.exitCode) << result.output;
        EXPECT_EQ(std::string::npos, result.output.find("Harvox3 3.")) << result.output;
        const std::string message = c.toStandardError ? result.output : fileText(environment.eventLog());
        EXPECT_NE(std::string::npos, message.find("-version")) << message;
        EXPECT_NE(std::string::npos, message.find("not found")) << message;
        // The message that ends the worker reaches standard error in both
        // cases, for whoever started it.
        EXPECT_EQ("-version: not found (no configuration file of that name; a setting is KEY=VALUE)\n",
                  result.output);
    }
}

TEST(ProgramEntry, BlankIsSpaceOrTabOnly)
{
    const struct {
        int character;
        bool blank;
    } cases[] = {
        {' ', true}, {'\t', true}, {'\n', false}, {'\r', false}, {'\v', false}, {'\f', false},
        {'\0', false}, {'x', false}, {0xA0, false}, {-1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.blank, isBlank(c.character)) << c.character;
}

}  // namespace
