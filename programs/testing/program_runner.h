#pragma once
// Tests that run the programs: a temporary root for the registry, the pipes
// and the service manager; a started program with its standard output and
// error collected; curl and other shell commands.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/child_program.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"

namespace harvox::testing {

// A temporary root for the registry, the pipes and the service manager.
class TempRoot {
public:
    TempRoot()
    {
        for (const char* sub : {"registry", "pipe", "run"})
            std::filesystem::create_directories(mFolder / sub);
    }
    const std::string& path() const { return mFolder.path(); }
    std::vector<std::string> environment() const
    {
        std::vector<std::string> variables = {
            "HARVOX_REGISTRY_DIR=" + mFolder / "registry",
            "HARVOX_PIPE_DIR=" + mFolder / "pipe",
            "HARVOX_RUN_DIR=" + mFolder / "run",
            "HARVOX_EVENT_LOG=" + mFolder / "events.log",
            // Units of automatic services go here, never to the machine's
            // systemd.
            "HARVOX_SYSTEMD_DIR=" + mFolder / "systemd",
            "ASAN_OPTIONS=detect_leaks=1",
            "PATH=/usr/bin:/bin",
        };
        return variables;
    }

private:
    TemporaryFolder mFolder{"harvox3-test"};
};

using Outcome = ChildOutcome;

// A started program with its standard output and error collected.
class Program : public ChildProgram {
public:
    // launcher: a program and its arguments that run the program (prlimit,
    // say). withInput: its standard input is a pipe that write() feeds, else
    // this process's.
    Program(const char* path, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::vector<std::string>& launcher = {},
            bool withInput = false)
        : ChildProgram(commandLine(launcher, path, arguments), ChildOptions{environment, "", withInput})
    {
    }

private:
    static std::vector<std::string> commandLine(const std::vector<std::string>& launcher, const char* path,
                                                const std::vector<std::string>& arguments)
    {
        std::vector<std::string> texts = launcher;
        texts.push_back(path);
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        return texts;
    }
};

// Runs the program to its end.
inline Outcome runProgram(const char* path, const std::vector<std::string>& arguments, const TempRoot& root)
{
    Program program(path, arguments, root.environment());
    return program.finish();
}

// What the shell command writes to standard output.
inline std::string commandOutput(const std::string& command)
{
    return ChildProgram({"/bin/sh", "-c", command}).finish(2 * kWaitBound.count()).out;
}

// curl's answer body, or "" after a failure.
inline std::string curl(const std::vector<std::string>& arguments)
{
    std::string command = "curl -s -S --max-time " + std::to_string(kWaitBound.count());
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    return commandOutput(command);
}

// Retries until the server answers (it needs a moment to start).
inline std::string curlWhenReady(const std::vector<std::string>& arguments)
{
    std::string answer;
    waitUntil(
        [&] {
            answer = curl(arguments);
            return !answer.empty();
        },
        kWaitBound, std::chrono::milliseconds(100));
    return answer;
}

}  // namespace harvox::testing
