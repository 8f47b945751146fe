// The process module's further members: the spin flag, program search,
// command lines and starting programs (from an argument vector, never
// through a shell), window search over the window titles, and version texts.
#include "utility/kvprocess.h"
#include "utility/lprintf.h"

#include <sched.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>


extern char** environ;

namespace {

// Counts the terminator, so a path has up to 259 characters; buildCommandLine adds 2 bytes for the
// quotes.
constexpr size_t kPathSize = 260;
constexpr int kCommandLineSize = 4096;

// 0 is free, 1 is held. No owner is kept, so a thread that locks twice without unlocking spins
// forever.
std::atomic<int> gSpinFlag{0};

bool isRegularFile(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file counts. Execute permission is not
    // looked at; a file without it is found here and fails when it is started.
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// SearchPathA: a name with a folder part as it stands, else each folder of
// PATH.
bool searchPath(const std::string& name, std::string* found)
{
    if (name.find('/') != std::string::npos) {
        *found = name;
        return isRegularFile(name);
    }
    const char* path = std::getenv("PATH");
    // Takes one folder off the front per round: "/a::/b" gives "/a", an empty entry that is
    // skipped, then "/b". Without a colon, substr(0, npos) takes the whole rest and the loop ends.
    // An unset PATH gives no round at all.
    for (std::string folders = path != nullptr ? path : ""; !folders.empty();) {
        const size_t colon = folders.find(':');
        const std::string folder = folders.substr(0, colon);
        folders = colon == std::string::npos ? std::string() : folders.substr(colon + 1);
        if (!folder.empty() && isRegularFile(folder + "/" + name)) {
            *found = folder + "/" + name;
            return true;
        }
    }
    return false;
}

// Needs a size of at least 1, since the terminator is written in any case. "abcdef" in a size of 4
// becomes "abc"; in a size of 7 it fits whole.
void copyCut(const std::string& text, char* destination, int size)
{
    const size_t length = text.size() < static_cast<size_t>(size) ? text.size() : static_cast<size_t>(size - 1);
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

// Splits a command line as Windows does: blanks separate arguments, double
// quotes group them, 2n backslashes before a quote give n and the quote
// counts, 2n + 1 give n and a literal quote.
std::vector<std::string> splitCommandLine(const char* line)
{
    std::vector<std::string> arguments;
    const char* p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '\0')
            return arguments;
        // Anything but a blank starts an argument, so a pair of quotes with nothing between them
        // gives an empty argument instead of none. A quote left open runs to the end of the line.
        std::string argument;
        bool quoted = false;
        for (; *p != '\0' && (quoted || (*p != ' ' && *p != '\t')); ++p) {
            size_t backslashes = 0;
            while (*p == '\\') {
                ++backslashes;
                ++p;
            }
            if (*p == '"') {
                // Three backslashes and a quote give one backslash and a literal quote; two and a
                // quote give one backslash, and the quote opens or closes a group.
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1)
                    argument += '"';
                else
                    quoted = !quoted;
                // The loop's ++p still runs and steps over the quote.
                continue;
            }
            // Backslashes not followed by a quote stay as they are, so a\b keeps its one
            // backslash.
            argument.append(backslashes, '\\');
            // The run of backslashes may have moved p onto the terminator or a separating blank.
            // Leaving here avoids the loop's ++p, which would step past the terminator and read
            // beyond the line.
            if (*p == '\0' || (!quoted && (*p == ' ' || *p == '\t')))
                break;
            argument += *p;
        }
        arguments.push_back(argument);
    }
}

// Windows' CreateProcess with handles inherited: posix_spawn of the
// program named by the first argument; its process id, or -1 with errno.
int spawnCommandLine(const char* commandLine)
{
    const std::vector<std::string> arguments = splitCommandLine(commandLine);
    // ENOENT makes ExecuteLocSession log an empty line as not found.
    if (arguments.empty()) {
        errno = ENOENT;
        return -1;
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of arguments, which must stay alive and unchanged until
    // posix_spawn returns. The cast is needed because argv is declared with non-const characters.
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    // posix_spawn does not search PATH as posix_spawnp would, so the first argument must already
    // be a usable path; buildCommandLine gets it from SearchCommand.
    const int error = posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ);
    // The error comes back as the result and not in errno, so it is copied there for
    // ExecuteLocSession to read.
    if (error != 0) {
        errno = error;
        return -1;
    }
    return child;
}

int buildCommandLine(char* buffer, int size, const char* program, const std::vector<const char*>& arguments)
{
    // Two bytes more than a path, for the quotes SearchCommand puts around one with a blank.
    char found[kPathSize + 2];
    SearchCommand(program, found, sizeof found);
    std::string line;
    const char* dot = std::strchr(program, '.');
    if (dot != nullptr && (strcasecmp(dot + 1, "cmd") == 0 || strcasecmp(dot + 1, "bat") == 0))
        line = std::string(GetCommandInterpreter()) + " /C ";
    line += found;
    line += ' ';
    for (const char* argument : arguments) {
        line += argument;
        line += ' ';
    }
    // The terminator needs a byte too: 255 characters fit a size of 256, 256 do not. On failure
    // the buffer is left untouched.
    if (buffer == nullptr || size <= 0 || line.size() >= static_cast<size_t>(size)) {
        lprintf5("OsHdr.%s(%s, ..): Argument list too long\n", "ReadCommandLine", program);
        return -1;
    }
    std::memcpy(buffer, line.c_str(), line.size() + 1);
    return static_cast<int>(line.size());
}

// Reads until a null pointer, so the caller's list must end with one. Only the pointers are kept;
// they lead to the caller's strings and stay usable after va_end.
std::vector<const char*> argumentList(va_list list)
{
    std::vector<const char*> arguments;
    for (const char* argument; (argument = va_arg(list, const char*)) != nullptr;)
        arguments.push_back(argument);
    return arguments;
}

// A null array counts as an empty one.
std::vector<const char*> argumentArray(const char* const* array)
{
    std::vector<const char*> arguments;
    for (; array != nullptr && *array != nullptr; ++array)
        arguments.push_back(*array);
    return arguments;
}

// exitCode must not be null. It is written only after the program has ended, so a result of -1
// from a failed start or wait leaves it as it was.
int execAndWait(const std::vector<const char*>& arguments, const char* program, int* exitCode)
{
    char line[kCommandLineSize];
    if (buildCommandLine(line, sizeof line, program, arguments) < 0)
        return -1;
    const int child = ExecuteLocSession(line, program);
    if (child < 0)
        return -1;
    int status = 0;
    // A signal handled by this process can interrupt the wait; the child is then still running, so
    // the wait is repeated.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            lprintf5("KVProcess.%s(): could not query RetCode(%s), errCode: %d\n", "ExecAndWaitSession", program,
                     errno);
            return -1;
        }
    }
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // A program that exits with 7 gives 7; one ended by signal 9 gives 128 + 9 = 137.
    return *exitCode;
}

int execDetached(const std::vector<const char*>& arguments, const char* program)
{
    char line[kCommandLineSize];
    if (buildCommandLine(line, sizeof line, program, arguments) < 0)
        return -1;
    const int child = ExecuteLocSession(line, program);
    if (child < 0)
        return -1;
    // Nobody waits for the program: a thread of its own reaps it.
    std::thread([child] {
        // Until it is waited for, an ended child stays in the process table as a zombie. child is
        // captured by value because execDetached returns while the thread may still be waiting.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

}  // namespace

extern "C" void LockSpinFlag(void)
{
    // exchange returns the old value, so 0 means that this caller took the flag. The acquire pairs
    // with the release in UnlockSpinFlag: what the last holder wrote is visible to the next.
    while (gSpinFlag.exchange(1, std::memory_order_acquire) != 0)
        sched_yield();
}

extern "C" void UnlockSpinFlag(void)
{
    gSpinFlag.exchange(0, std::memory_order_release);
}

extern "C" int SearchCommand(const char* name, char* destination, int size)
{
    // Checked first because copyCut needs room for at least the terminator.
    if (size <= 0) {
        lprintf1("OsHdr.%s(%s): illegal parameter, iDestLen %d\n", "SearchCommand", name, size);
        return -1;
    }
    std::string found;
    bool hit = searchPath(name, &found);
    // A dot anywhere in the name, its folder part included, rules out the extensions.
    if (!hit && std::strchr(name, '.') == nullptr) {
        for (const char* extension : {".exe", ".com", ".cmd", ".bat"}) {
            // Each extension goes through all folders before the next is tried, so tool.exe in the
            // last folder wins over tool.bat in the first.
            if ((hit = searchPath(std::string(name) + extension, &found)))
                break;
        }
    }
    if (!hit) {
        lprintf3("OsHdr.%s(%s) cannot SearchPath()\n", "SearchCommand", name);
        // The result is 0 here as well, so a caller learns only from the log that nothing was
        // found.
        copyCut(name, destination, size);
        return 0;
    }
    // The quotes keep a path with a blank in one piece when splitCommandLine takes the command
    // line apart again.
    copyCut(found.find(' ') != std::string::npos ? "\"" + found + "\"" : found, destination, size);
    return 0;
}

extern "C" const char* GetCommandInterpreter(void)
{
    // Searched once, at the first call, and kept: later changes of PATH have no effect, and the
    // returned pointer stays valid between calls.
    static const std::string interpreter = [] {
        for (const char* candidate : {"cmd.exe", "command.exe", "command.com"}) {
            std::string found;
            if (searchPath(candidate, &found))
                return found;
        }
        return std::string("cmd");
    }();
    return interpreter.c_str();
}

extern "C" int ReadCommandLine(char* buffer, int size, const char* program, ...)
{
    va_list list;
    va_start(list, program);
    const std::vector<const char*> arguments = argumentList(list);
    va_end(list);
    return buildCommandLine(buffer, size, program, arguments);
}

extern "C" int ReadCommandLine_p(char* buffer, int size, const char* program, const char* const* arguments)
{
    return buildCommandLine(buffer, size, program, argumentArray(arguments));
}

// The child is not waited for here. Whoever gets the process id has to reap it, as execAndWait and
// execDetached do.
extern "C" int ExecuteLocSession(const char* commandLine, const char* title)
{
    (void)title;  // there is no console window to name
    const int child = spawnCommandLine(commandLine);
    if (child < 0) {
        if (errno == ENOENT)
            lprintf5("KVProcess.%s(%s): not found\n", "ExecuteLocSession", commandLine);
        else
            lprintf5("KVProcess.%s(%s): could not start, errCode: %d\n", "ExecuteLocSession", commandLine, errno);
    }
    return child;
}

extern "C" int ExecSession(const char* program, ...)
{
    va_list list;
    va_start(list, program);
    const std::vector<const char*> arguments = argumentList(list);
    va_end(list);
    return execDetached(arguments, program);
}

extern "C" int ExecSession_p(const char* program, const char* const* arguments)
{
    return execDetached(argumentArray(arguments), program);
}

extern "C" int ExecAndWaitSession(int* exitCode, const char* program, ...)
{
    va_list list;
    va_start(list, program);
    const std::vector<const char*> arguments = argumentList(list);
    va_end(list);
    return execAndWait(arguments, program, exitCode);
}

extern "C" int ExecAndWaitSession_p(int* exitCode, const char* program, const char* const* arguments)
{
    return execAndWait(argumentArray(arguments), program, exitCode);
}

extern "C" int GetModuleInfo(const char* file, const char* item, char* destination, int size)
{
    (void)item;
    (void)destination;
    (void)size;
    // Shared objects carry no version resource.
    lprintf5("KVProcess.%s():GetFileVersionInfoSize(%s) returns: %d, errno %d\n", "GetModuleInfo",
             file != nullptr ? file : "", 0, 1813);
    return -9;
}
