#pragma once
// Another process that holds an flock on a file (`flock <file> sleep`),
// as long as the object lives; with a user, that user's process (through
// setpriv, without the caller's groups).
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/child_program.h"
#include "platform/testing/wait_until.h"

namespace harvox::testing {

class LockHolder {
public:
    // Returns once the other process holds the lock (or failed to start or
    // to take it). user -1: this process's user; else that user and group,
    // with the extra groups given (none by default).
    explicit LockHolder(const std::string& path, int seconds = 30, long user = -1,
                        const std::string& groups = std::string())
    {
        // The shell says so once flock holds the lock.
        const std::string command = "echo " + std::string(kHeld) + "; sleep " + std::to_string(seconds);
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
        ChildOptions options;
        options.collectErrors = false;
        options.ownProcessGroup = true;
        mChild.emplace(arguments, options);
        mHolding = mChild->readLine(kWaitBound) == kHeld;
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holding() const { return mHolding; }
    // Ends the process (and the shell it started) and so the lock.
    void release()
    {
        mChild.reset();
        mHolding = false;
    }

private:
    static constexpr const char* kHeld = "held";

    std::optional<ChildProgram> mChild;
    bool mHolding = false;
};

}  // namespace harvox::testing
