/*
 * Runs a program as a child process and hands back its exit code and what it wrote. The child's
 * two output streams go to files in a temporary folder, not pipes, so a child that writes a lot
 * cannot block on a full pipe while the parent waits for it. The files are read after the wait,
 * then the folder is removed.
 */
#include "utility/testing/child_process.h"

#include "utility/testing/log_capture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace utility_test {

std::string programFolder()
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink writes no terminator, so the length is passed on. On failure the path is empty,
    // rfind finds nothing and the result is an empty string.
    const std::string path(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.rfind('/'));
}

ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment, const std::string& workingFolder)
{
    const std::string capture = makeTempFolder();
    const std::string outPath = capture + "/out";
    const std::string errPath = capture + "/err";

    std::vector<std::string> variables = environment;
    for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = getenv(passed)) {
            variables.push_back(std::string(passed) + "=" + value);
        }
    }
    // argv and envp only point into the strings, so variables must be complete by now: a later
    // push_back could move them.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : variables) {
        envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);

    ChildResult result;
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(workingFolder.c_str()) != 0) {
            // _exit, not exit: the forked copy must not run the parent's exit handlers or flush
            // its stdio buffers a second time.
            _exit(126);
        }
        // Runs after chdir, so a relative program path is resolved against workingFolder; PATH is
        // not searched.
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    removeTree(capture);
    return result;
}

}  // namespace utility_test
