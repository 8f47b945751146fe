#include "platform/sessions/user_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>

#include "platform/sessions/process_session.h"
#include "platform/sessions/session_user.h"
#include "platform/threads/ticks.h"

namespace harvox::platform {

namespace {

// How long a process runs before its session is taken as settled.
constexpr double kSettledSeconds = 1.0;
// New process numbers looked at one by one; beyond, the whole listing.
constexpr long kMostNewNumbers = 256;
// The whole listing at least this often: the numbers may have come round
// to the last one seen between two looks.
constexpr uint32_t kListingMs = 10000;
// The newest numbers looked at again the next time: a number is given out
// a moment before its process shows in /proc.
constexpr long kNumbersAgain = 8;

struct Process {
    ino_t folder = 0;  // the inode of /proc/<pid>, which another process of that number does not have
    double started = 0;
    bool settled = false;
    uint32_t session = 0;
};

struct UserProcesses {
    std::mutex lock;
    bool listed = false;
    uint32_t user = 0;
    uint32_t listedAt = 0;
    long lastNumber = 0;
    std::unordered_map<int, Process> processes;
};
UserProcesses gUserProcesses;

double secondsSinceBoot()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The last process number the kernel gave out, or -1.
long lastProcessNumber()
{
    std::FILE* load = std::fopen("/proc/loadavg", "re");
    if (load == nullptr)
        return -1;
    long last = -1;
    if (std::fscanf(load, "%*s %*s %*s %*s %ld", &last) != 1)
        last = -1;
    std::fclose(load);
    return last;
}

// When the process started, in seconds since boot; -1 when it cannot be read.
double startSeconds(int processId)
{
    std::ifstream stat("/proc/" + std::to_string(processId) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The fields after the name (which may hold anything) begin with the
    // state, field 3; the start time is field 22, in clock ticks.
    const size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(nameEnd + 1));
    std::string field;
    for (int number = 3; number < 22 && fields >> field; ++number) {
    }
    unsigned long long ticks = 0;
    if (!(fields >> ticks))
        return -1;
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Whether the number is a process's own (its thread group's), not one of
// another thread of a process: /proc shows a thread under its number too,
// with its process's environment.
bool isProcess(int processId)
{
    std::FILE* status = std::fopen(("/proc/" + std::to_string(processId) + "/status").c_str(), "re");
    if (status == nullptr)
        return false;
    char line[128];
    long group = -1;
    while (group < 0 && std::fgets(line, sizeof line, status) != nullptr)
        std::sscanf(line, "Tgid: %ld", &group);
    std::fclose(status);
    return group == processId;
}

// Reads the process into *process, keeping what known says of it while
// that is still right; false when it is not the user's, has ended or is a
// thread's number (its process is read under its own; a burst of a
// server's threads costs a look each, not a reading of each one's
// environment).
bool readProcess(int proc, int processId, uint32_t user, double now, const Process* known, Process* process)
{
    struct stat owner;
    if (fstatat(proc, std::to_string(processId).c_str(), &owner, 0) != 0 || owner.st_uid != user)
        return false;
    if (known != nullptr && known->folder == owner.st_ino &&
        (known->settled || now - known->started < kSettledSeconds)) {
        *process = *known;
        return true;
    }
    if (!isProcess(processId))
        return false;
    process->folder = owner.st_ino;
    process->started = startSeconds(processId);
    process->settled = now - process->started >= kSettledSeconds;
    std::string ignored;
    return process->started >= 0 && getProcessSession(processId, &process->session, &ignored);
}

const Process* find(const std::unordered_map<int, Process>& processes, int processId)
{
    const auto found = processes.find(processId);
    return found != processes.end() ? &found->second : nullptr;
}

void listAll(int proc, UserProcesses& state, double now)
{
    const int listingFolder = dup(proc);
    DIR* listing = listingFolder >= 0 ? fdopendir(listingFolder) : nullptr;
    if (listing == nullptr) {
        if (listingFolder >= 0)
            close(listingFolder);
        return;
    }
    std::unordered_map<int, Process> before;
    before.swap(state.processes);
    while (const dirent* entry = readdir(listing)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        Process process;
        if (end != entry->d_name && *end == '\0' &&
            readProcess(proc, static_cast<int>(number), state.user, now, find(before, static_cast<int>(number)),
                        &process))
            state.processes[static_cast<int>(number)] = process;
    }
    closedir(listing);
    state.listed = true;
    state.listedAt = tickCount();
}

// The numbers given out since the last look (threads' among them, whose
// /proc entries stand for their processes), and the processes that have
// settled since.
void lookAtNew(int proc, UserProcesses& state, long last, double now)
{
    for (long number = state.lastNumber + 1; number <= last; ++number) {
        const int processId = static_cast<int>(number);
        Process process;
        if (readProcess(proc, processId, state.user, now, find(state.processes, processId), &process))
            state.processes[processId] = process;
    }
    for (auto& [processId, process] : state.processes) {
        if (!process.settled && now - process.started >= kSettledSeconds) {
            Process again;
            if (readProcess(proc, processId, state.user, now, nullptr, &again))
                process = again;
            else
                process.settled = true;  // ended: nothing to read again
        }
    }
}

}  // namespace

std::vector<std::pair<int, uint32_t>> processesInOtherSessions(uint32_t user)
{
    std::vector<std::pair<int, uint32_t>> others;
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return others;
    UserProcesses& state = gUserProcesses;
    std::lock_guard<std::mutex> hold(state.lock);
    const double now = secondsSinceBoot();
    const long last = lastProcessNumber();
    if (state.user != user) {
        state.listed = false;
        state.user = user;
    }
    if (!state.listed || last < 0 || last < state.lastNumber || last - state.lastNumber > kMostNewNumbers ||
        tickCount() - state.listedAt >= kListingMs)
        listAll(proc, state, now);
    else
        lookAtNew(proc, state, last, now);
    state.lastNumber = std::max(state.lastNumber, last - kNumbersAgain);
    close(proc);
    const uint32_t usual = userSession(user);
    for (const auto& [processId, process] : state.processes) {
        if (process.session != usual)
            others.emplace_back(processId, process.session);
    }
    return others;
}

}  // namespace harvox::platform
