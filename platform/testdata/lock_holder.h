#pragma once
// Another process that holds an flock on a file (`flock <file> sleep`),
// as long as the object lives.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace harvox::testing {

class LockHolder {
public:
    // Returns once the other process holds the lock (or failed to start).
    explicit LockHolder(const std::string& path, int seconds = 30)
    {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        const std::string command = "echo >&3; sleep " + std::to_string(seconds);
        mChild = fork();
        if (mChild == 0) {
            setpgid(0, 0);
            dup2(ready[1], 3);
            execl("/usr/bin/flock", "flock", "-o", path.c_str(), "sh", "-c", command.c_str(), nullptr);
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
