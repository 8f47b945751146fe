#pragma once
// Test support: the one way a test runs another program. The program starts
// with the environment, working folder and process group the test asks for;
// its standard output and error are collected (or left to this process's),
// its standard input is a pipe when asked; it is killed when the object ends
// and when it runs past the time limit of finish (only the child, or its
// whole process group when it leads one).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace harvox::testing {

// How a child program starts.
struct ChildOptions {
    // Its whole environment ("NAME=value"); none: this process's.
    std::optional<std::vector<std::string>> environment;
    // Its working folder; "": this process's.
    std::string workingFolder;
    // Its standard input is a pipe that write() feeds, else this process's.
    bool withInput = false;
    // Its standard output, and its standard error, are collected, else
    // they are this process's (a program that writes much to one that
    // nobody reads would block).
    bool collectOutput = true;
    bool collectErrors = true;
    // It leads a process group of its own, which its end kills whole.
    bool ownProcessGroup = false;
};

// How a child program ended: its exit code (-1: killed, or not started) and
// what it wrote.
struct ChildOutcome {
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

class ChildProgram {
public:
    // argv: the program's path, then its arguments.
    explicit ChildProgram(std::vector<std::string> argv, const ChildOptions& options = {})
        : mOwnGroup(options.ownProcessGroup), mOutOpen(options.collectOutput), mErrOpen(options.collectErrors)
    {
        int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
        if ((options.collectOutput && pipe2(outPipe, O_CLOEXEC) != 0) ||
            (options.collectErrors && pipe2(errPipe, O_CLOEXEC) != 0) ||
            (options.withInput && pipe2(inPipe, O_CLOEXEC) != 0)) {
            closeAll({outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]});
            mOutOpen = mErrOpen = false;
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.withInput)
            posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
        if (options.collectOutput)
            posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        if (options.collectErrors)
            posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        if (!options.workingFolder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (mOwnGroup) {
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, 0);
        }
        std::vector<char*> arguments = pointers(argv);
        std::vector<std::string> variables = options.environment.value_or(std::vector<std::string>());
        std::vector<char*> environment = pointers(variables);
        if (argv.empty() || posix_spawn(&mPid, arguments[0], &actions, &attributes, arguments.data(),
                                        options.environment ? environment.data() : environ) != 0)
            mPid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        closeAll({outPipe[1], errPipe[1], inPipe[0]});
        mOut = outPipe[0];
        mErr = errPipe[0];
        mIn = inPipe[1];
    }
    ~ChildProgram()
    {
        if (mPid > 0) {
            kill(mOwnGroup ? -mPid : mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        closeAll({mOut, mErr, mIn});
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // The process id, or -1 when it did not start or has been waited for.
    pid_t pid() const { return mPid; }
    bool started() const { return mPid > 0; }

    // Writes to the program's standard input (made withInput).
    bool write(const std::string& text)
    {
        return mIn >= 0 && ::write(mIn, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // Ends the program's standard input (made withInput).
    void closeInput() { closeAll({std::exchange(mIn, -1)}); }

    // The next line of standard output (without its line feed), waiting
    // for it at most the bound; what came of it at the end of the output or
    // of the bound.
    std::string readLine(std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const size_t end = mOutText.find('\n', mLineStart);
            if (end != std::string::npos) {
                std::string line = mOutText.substr(mLineStart, end - mLineStart);
                mLineStart = end + 1;
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{mOut, POLLIN, 0};
            if (!mOutOpen || left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count()) + 1) < 0) {
                std::string rest = mOutText.substr(mLineStart);
                mLineStart = mOutText.size();
                return rest;
            }
            mOutOpen = drain(ready, &mOutText);
        }
    }

    // What the program wrote to standard error, or output, so far (reads
    // what is there without waiting); finish returns it with the rest.
    const std::string& errorSoFar() { return soFar(mErr, &mErrOpen, &mErrText); }
    const std::string& outputSoFar() { return soFar(mOut, &mOutOpen, &mOutText); }

    // Waits for the end: until the program closes its output, killing it
    // after the time limit; a program whose output is not collected is
    // waited for without one. outcome.out holds all of standard output,
    // the lines readLine took too.
    ChildOutcome finish(int seconds = 60)
    {
        ChildOutcome outcome;
        outcome.out = mOutText;
        outcome.err = mErrText;
        if (mPid <= 0)
            return outcome;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        bool outOpen = mOutOpen, errOpen = mErrOpen;
        while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fds[2] = {{outOpen ? mOut : -1, POLLIN, 0}, {errOpen ? mErr : -1, POLLIN, 0}};
            if (poll(fds, 2, static_cast<int>(left.count()) + 1) <= 0)
                continue;
            outOpen = drain(fds[0], &outcome.out) && outOpen;
            errOpen = drain(fds[1], &outcome.err) && errOpen;
        }
        mOutOpen = outOpen;
        mErrOpen = errOpen;
        if (outOpen || errOpen) {
            kill(mOwnGroup ? -mPid : mPid, SIGKILL);
            outcome.err += "\n[killed after the time limit]";
        }
        int status = 0;
        if (waitpid(mPid, &status, 0) == mPid && WIFEXITED(status) && !(outOpen || errOpen))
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
    static std::vector<char*> pointers(std::vector<std::string>& texts)
    {
        std::vector<char*> result;
        for (std::string& text : texts)
            result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    }

    static void closeAll(std::initializer_list<int> fds)
    {
        for (const int fd : fds) {
            if (fd >= 0)
                close(fd);
        }
    }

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
    bool mOwnGroup;
    int mOut = -1;
    int mErr = -1;
    int mIn = -1;
    bool mOutOpen;
    bool mErrOpen;
    std::string mOutText;
    std::string mErrText;
    size_t mLineStart = 0;  // where the next line of readLine begins in mOutText
};

// The folder of the running test program, where the build puts the
// programs and modules that tests run.
inline std::string programFolder()
{
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    const std::string path(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.rfind('/'));
}

}  // namespace harvox::testing
