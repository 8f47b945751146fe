#pragma once
// Runs a helper program (a Node.js script) to its end for a test: its
// standard output and error are collected; a program that runs past the
// time limit is killed (only that child).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// The path of a program built beside this test program ("Harvox3").
inline std::string programBesideTest(const char* name)
{
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

struct ChildResult {
    int exitCode = -1;  // -1: killed or not started
    std::string output;
};

inline ChildResult runChild(const std::vector<std::string>& argv, int timeoutSeconds)
{
    ChildResult result;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            result.output += "\n[killed after the time limit]";
            break;
        }
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char bytes[4096];
        const ssize_t n = read(pipeFds[0], bytes, sizeof bytes);
        if (n <= 0)
            break;
        result.output.append(bytes, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

// A file beside this header's folder "node".
inline std::string nodeScript(const char* name)
{
    const std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/node/" + name;
}
