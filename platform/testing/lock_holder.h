#pragma once
// Another process that holds an flock on a file (`flock <file> sleep`),
// as long as the object lives; with a user, that user's process (through
// setpriv, without the caller's groups).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace harvox::testing {

class LockHolder {
public:
    // Returns once the other process holds the lock (or failed to start or
    // to take it). user -1: this process's user; else that user and group,
    // with the extra groups given (none by default).
    explicit LockHolder(const std::string& path, int seconds = 30, long user = -1,
                        const std::string& groups = std::string())
    {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        const std::string command = "echo >&3; sleep " + std::to_string(seconds);
        std::vector<std::string> arguments;
        if (user >= 0) {
            const std::string id = std::to_string(user);
            arguments = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                         groups.empty() ? "--clear-groups" : "--groups=" + groups};
        }
        for (const std::string& argument : {std::string("/usr/bin/flock"), std::string("-o"), path,
                                            std::string("sh"), std::string("-c"), command}) {
            arguments.push_back(argument);
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(&argument[0]);
        }
        argv.push_back(nullptr);
        mChild = fork();
        if (mChild == 0) {
            setpgid(0, 0);
            dup2(ready[1], 3);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(ready[1]);
        char byte = 0;
        mHolding = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holding() const { return mHolding; }
    // Ends the process (and the shell it started) and so the lock.
    void release()
    {
        if (mChild > 0) {
            kill(-mChild, SIGKILL);
            waitpid(mChild, nullptr, 0);
            mChild = -1;
        }
        mHolding = false;
    }

private:
    pid_t mChild = -1;
    bool mHolding = false;
};

}  // namespace harvox::testing
