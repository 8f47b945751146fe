#pragma once
// Tests that run the programs: a temporary root for the registry, the pipes
// and the service manager; a started program with its standard output and
// error collected; curl and other shell commands.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A started program with its standard output and error collected.
class Program {
public:
    // launcher: a program and its arguments that run the program (prlimit,
    // say). withInput: its standard input is a pipe that write() feeds, else
    // this process's.
    Program(const char* path, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::vector<std::string>& launcher = {},
            bool withInput = false)
    {
        int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
            (withInput && pipe2(inPipe, O_CLOEXEC) != 0))
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (withInput)
            posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        std::vector<std::string> argumentTexts = launcher;
        argumentTexts.push_back(path);
        argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv, envp;
        for (std::string& text : argumentTexts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        std::vector<std::string> environmentTexts = environment;
        for (std::string& text : environmentTexts)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        if (posix_spawn(&mPid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(outPipe[1]);
        close(errPipe[1]);
        mOut = outPipe[0];
        mErr = errPipe[0];
        if (withInput) {
            close(inPipe[0]);
            mIn = inPipe[1];
        }
    }
    ~Program()
    {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        close(mOut);
        close(mErr);
        if (mIn >= 0)
            close(mIn);
    }
    pid_t pid() const { return mPid; }

    // Writes to the program's standard input (made withInput).
    bool write(const std::string& text)
    {
        return mIn >= 0 && ::write(mIn, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // What the program wrote to standard error, or output, so far (reads
    // what is there without waiting); finish returns it with the rest.
    const std::string& errorSoFar() { return soFar(mErr, &mErrOpen, &mErrText); }
    const std::string& outputSoFar() { return soFar(mOut, &mOutOpen, &mOutText); }

    // Waits for the end (killing the program after the time limit).
    Outcome finish(int seconds = 60)
    {
        Outcome outcome;
        outcome.out = mOutText;
        outcome.err = mErrText;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        bool outOpen = mOutOpen, errOpen = mErrOpen;
        while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
            pollfd fds[2] = {{outOpen ? mOut : -1, POLLIN, 0}, {errOpen ? mErr : -1, POLLIN, 0}};
            if (poll(fds, 2, 100) <= 0)
                continue;
            outOpen = drain(fds[0], &outcome.out) && outOpen;
            errOpen = drain(fds[1], &outcome.err) && errOpen;
        }
        int status = 0;
        if (outOpen || errOpen)
            kill(mPid, SIGKILL);
        if (waitpid(mPid, &status, 0) == mPid && WIFEXITED(status))
            outcome.exitCode = WEXITSTATUS(status);
        mPid = -1;
        return outcome;
    }
    // Asks the program to end (SIGTERM; or another signal). Nothing once
    // it has been waited for: kill(-1) would reach every process.
    void interrupt(int signal = SIGTERM)
    {
        if (mPid > 0)
            kill(mPid, signal);
    }

private:
    static const std::string& soFar(int fd, bool* open, std::string* text)
    {
        pollfd ready{fd, POLLIN, 0};
        while (*open && poll(&ready, 1, 0) > 0)
            *open = drain(ready, text);
        return *text;
    }

    static bool drain(const pollfd& fd, std::string* text)
    {
        if (fd.revents == 0)
            return true;
        char buffer[4096];
        const ssize_t n = read(fd.fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        text->append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t mPid = -1;
    int mOut = -1;
    int mErr = -1;
    int mIn = -1;
    bool mOutOpen = true;
    bool mErrOpen = true;
    std::string mOutText;
    std::string mErrText;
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
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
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
