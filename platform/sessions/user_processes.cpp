#include "platform/sessions/user_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>

#include "platform/sessions/fork_count.h"
#include "platform/sessions/loopback_socket.h"
#include "platform/sessions/process_session.h"
#include "platform/sessions/session_user.h"
#include "platform/threads/ticks.h"

namespace harvox::platform {

namespace {

// How long a process runs before its session is taken as settled.
constexpr double kSettledSeconds = 1.0;
// Every entry looked at again at least this often (its owner may have
// changed since).
constexpr uint32_t kListingMs = 10000;

struct Process {
    ino_t folder = 0;  // the inode of /proc/<pid>, which another process of that number does not have
    double started = 0;
    bool settled = false;
    uint32_t session = 0;
};

// One look at a time; the calls that come while one is under way wait for
// it, and take what it found when it began late enough for them: a
// thousand look-ups of sockets found at once share a look or two, instead
// of waiting for a thousand one after the other.
struct UserProcesses {
    std::mutex lock;
    std::condition_variable lookEnded;
    bool looking = false;
    uint64_t foundBegan = 0;  // when the last look that ended began; 0: none yet
    uint32_t foundFor = 0;
    std::vector<std::pair<int, uint32_t>> found;  // what the last look found, for the user foundFor
    // Until when (seconds since boot) the last look answers a later call
    // with an earlier since: once a process it read in its first second has
    // run one, that process is to be read again (it may have been read
    // between its fork and its exec, or during its exec).
    double foundStandsUntil = 0;
    // The looker's alone (while looking is set).
    bool listed = false;
    uint32_t user = 0;
    uint32_t listedAt = 0;
    std::unordered_map<int, Process> processes;  // the user's
    std::unordered_map<int, ino_t> strangers;    // other users', by the inode of their folder
    uint64_t forksBefore = 0;  // counted before the last listing began; 0: list at the next look
    double readAgainAt = 0;    // nextReading() after the last listing
};
UserProcesses gUserProcesses;

double secondsSinceBoot()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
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

// Reads the process whose folder is the given inode into *process; false
// when it has ended meanwhile.
bool readProcess(int processId, ino_t folder, double now, Process* process)
{
    process->folder = folder;
    process->started = startSeconds(processId);
    process->settled = now - process->started >= kSettledSeconds;
    std::string ignored;
    return process->started >= 0 && getProcessSession(processId, &process->session, &ignored);
}

// Lists /proc, which shows processes only (a thread's number is no entry
// of it, though its folder can be opened): an entry known by the inode of
// its folder is taken as it was (read again once it has run a second:
// read between its fork and its exec, it had its parent's environment);
// every other entry, and with everything each one, has its owner looked
// at afresh (and is read when it is the user's and not known so).
// Known entries cost no look of their own, so that a look-up among a
// machine's processes costs a listing of /proc while they stay.
bool look(int proc, UserProcesses& state, double now, bool everything)
{
    const int listingFolder = dup(proc);
    DIR* listing = listingFolder >= 0 ? fdopendir(listingFolder) : nullptr;
    if (listing == nullptr) {
        if (listingFolder >= 0)
            close(listingFolder);
        return false;
    }
    std::unordered_map<int, Process> processes;
    std::unordered_map<int, ino_t> strangers;
    while (const dirent* entry = readdir(listing)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0')
            continue;
        const int processId = static_cast<int>(number);
        const auto known = state.processes.find(processId);
        const auto stranger = state.strangers.find(processId);
        if (!everything && known != state.processes.end() && known->second.folder == entry->d_ino) {
            Process& process = processes[processId] = known->second;
            if (!process.settled && now - process.started >= kSettledSeconds &&
                !readProcess(processId, process.folder, now, &process))
                processes.erase(processId);
            continue;
        }
        if (!everything && stranger != state.strangers.end() && stranger->second == entry->d_ino) {
            strangers.emplace(processId, stranger->second);
            continue;
        }
        struct stat owner;
        if (fstatat(proc, entry->d_name, &owner, 0) != 0)
            continue;
        Process process;
        if (owner.st_uid != state.user)
            strangers.emplace(processId, owner.st_ino);
        else if (known != state.processes.end() && known->second.folder == owner.st_ino &&
                 (known->second.settled || now - known->second.started < kSettledSeconds))
            processes.emplace(processId, known->second);
        else if (readProcess(processId, owner.st_ino, now, &process))
            processes.emplace(processId, process);
    }
    closedir(listing);
    state.processes.swap(processes);
    state.strangers.swap(strangers);
    if (everything) {
        state.listed = true;
        state.listedAt = tickCount();
    }
    return true;
}

// When the first of the user's processes that have not run a second yet
// has run one (and is read again), as seconds since boot.
double nextReading(const UserProcesses& state)
{
    double next = std::numeric_limits<double>::infinity();
    for (const auto& [processId, process] : state.processes) {
        if (!process.settled)
            next = std::min(next, process.started + kSettledSeconds);
    }
    return next;
}

// Whether a listing now would find what the last one found: no process (nor
// thread) was made since it began, none of the user's is to be read again
// yet, and every entry's owner was looked at in the last kListingMs.
bool lastListingStands(const UserProcesses& state, uint64_t forks, double now)
{
    return forks != 0 && forks == state.forksBefore && now < state.readAgainAt && state.listed &&
           tickCount() - state.listedAt < kListingMs;
}

// One look, by the looker: the user's processes in another session.
std::vector<std::pair<int, uint32_t>> lookFor(UserProcesses& state, uint32_t user)
{
    std::vector<std::pair<int, uint32_t>> others;
    if (state.user != user) {
        state.listed = false;
        state.user = user;
    }
    // Counted before the listing: a process made while it lists, which it
    // may miss, is counted after.
    const uint64_t forks = forksSinceBoot();
    const double now = secondsSinceBoot();
    if (!lastListingStands(state, forks, now)) {
        const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (proc < 0)
            return others;
        const bool listed = look(proc, state, now, !state.listed || tickCount() - state.listedAt >= kListingMs);
        close(proc);
        state.forksBefore = listed ? forks : 0;
        state.readAgainAt = nextReading(state);
    }
    const uint32_t usual = userSession(user);
    for (const auto& [processId, process] : state.processes) {
        if (process.session != usual)
            others.emplace_back(processId, process.session);
    }
    return others;
}

}  // namespace

std::vector<std::pair<int, uint32_t>> processesInOtherSessions(uint32_t user, uint64_t since)
{
    UserProcesses& state = gUserProcesses;
    std::unique_lock<std::mutex> hold(state.lock);
    if (since == 0)
        since = steadyNanoseconds();
    for (;;) {
        if (state.foundBegan >= since && state.foundFor == user && secondsSinceBoot() < state.foundStandsUntil)
            return state.found;
        if (state.looking) {
            state.lookEnded.wait(hold);
            continue;
        }
        state.looking = true;
        hold.unlock();
        const uint64_t began = steadyNanoseconds();
        std::vector<std::pair<int, uint32_t>> others;
        try {
            others = lookFor(state, user);
        } catch (...) {
            // Out of memory, say: the next caller looks again, instead of
            // every caller from now on waiting for a look that ended.
            hold.lock();
            state.looking = false;
            state.lookEnded.notify_all();
            throw;
        }
        hold.lock();
        state.looking = false;
        state.foundBegan = began;
        state.found.swap(others);
        state.foundFor = user;
        state.foundStandsUntil = state.readAgainAt;
        state.lookEnded.notify_all();
        // It began after since: it answers this call, whenever it stands
        // until.
        return state.found;
    }
}

}  // namespace harvox::platform
