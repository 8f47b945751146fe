/*
 * Keeps services as registry keys and starts and controls their daemons through the run files of
 * service_channel.h. Creating, deleting, starting and controlling a service go through openService
 * first, which settles whether the name is valid and the service exists. A start reads and expands
 * the image path, forks twice and waits on a socket pair for the daemon's first word; a control is
 * one exchange over the service's socket. No state stays in memory between calls: the registry,
 * the lock and the socket hold it.
 */
#include "platform/services/service_control.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/text/environment_strings.h"
#include "platform/base/error_numbers.h"
#include "platform/files/checked_file.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/registry_text.h"
#include "platform/services/service_channel.h"
#include "platform/net/unix_endpoint.h"

namespace harvox::platform {

namespace {

const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";

// Opens a key below HKLM; the handle is closed with the holder.
class KeyHolder {
public:
    KeyHolder() : mKey(nullptr) {}
    ~KeyHolder()
    {
        if (mKey != nullptr) {
            hx_reg_close_key(mKey);
        }
    }
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;

    // Call open or create once for each holder: a second call would overwrite mKey, and the first
    // handle would never be closed.
    long open(const std::string& path, unsigned access)
    {
        return hx_reg_open_key(hx_reg_root(HX_REG_LOCAL_MACHINE), path.c_str(), access, &mKey);
    }
    long create(const std::string& path)
    {
        return hx_reg_create_key(hx_reg_root(HX_REG_LOCAL_MACHINE), path.c_str(), HX_REG_ACCESS_ALL, &mKey,
                                 nullptr);
    }
    HxRegKey get() const { return mKey; }

private:
    HxRegKey mKey;
};

// The name becomes a single part of a registry path, so a separator in it would lead to another
// key. The limit of 256 counts bytes, not characters.
bool validName(const char* name)
{
    return name != nullptr && *name != '\0' && std::strlen(name) <= 256 && std::strpbrk(name, "\\/") == nullptr;
}

std::string serviceKey(const char* name)
{
    return std::string(kServicesKey) + "\\" + name;
}

long setString(HxRegKey key, const char* name, uint32_t type, const char* text)
{
    std::string bytes;
    if (!encodeRegistryString(text, &bytes)) {
        return HX_ERROR_INVALID_PARAMETER;
    }
    return hx_reg_set_value(key, name, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

long setDword(HxRegKey key, const char* name, uint32_t value)
{
    // Low byte first whatever the host's byte order: 0x10 is stored as 10 00 00 00.
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 24)};
    return hx_reg_set_value(key, name, HX_REG_DWORD, bytes, sizeof bytes);
}

long readString(HxRegKey key, const char* name, std::string* text)
{
    uint32_t size = 0;
    // The first query asks only for the size, the second fills a buffer of that size and sets size
    // to what was read.
    long error = hx_reg_query_value(key, name, nullptr, nullptr, &size);
    std::string data(size, '\0');
    if (error == HX_ERROR_SUCCESS) {
        error = hx_reg_query_value(key, name, nullptr, &data[0], &size);
    }
    if (error != HX_ERROR_SUCCESS) {
        return error;
    }
    data.resize(size);
    // Drops the two-byte zero units that end the stored text: 41 00 00 00 becomes 41 00.
    while (data.size() >= 2 && data[data.size() - 1] == '\0' && data[data.size() - 2] == '\0') {
        data.resize(data.size() - 2);
    }
    return decodeRegistryString(data.data(), data.size() & ~static_cast<size_t>(1), text)
               ? static_cast<long>(HX_ERROR_SUCCESS)
               : static_cast<long>(HX_ERROR_REGISTRY_CORRUPT);
}

// Deletes the key's sub-keys, then the sub-key itself.
long deleteTree(HxRegKey parent, const std::string& subKey)
{
    HxRegKey key = nullptr;
    long error = hx_reg_open_key(parent, subKey.c_str(), HX_REG_ACCESS_ALL, &key);
    if (error != HX_ERROR_SUCCESS) {
        return error;
    }
    char name[1024];
    uint32_t size = sizeof name;
    // The index stays 0 because each deletion moves the next sub-key to the front. A sub-key that
    // cannot be deleted must end the loop, or it would be met again without end. The size is set
    // anew each round, as the call may change it.
    while (error == HX_ERROR_SUCCESS && hx_reg_enum_key(key, 0, name, &size) == HX_ERROR_SUCCESS) {
        error = deleteTree(key, name);
        size = sizeof name;
    }
    hx_reg_close_key(key);
    return error == HX_ERROR_SUCCESS ? hx_reg_delete_key(parent, subKey.c_str()) : error;
}

// The environment of the service: the starter's, with the two settings that
// make the program a service.
std::vector<std::string> serviceEnvironment(const std::string& name)
{
    std::vector<std::string> environment;
    const std::string nameSetting = std::string(kServiceNameVariable) + "=";
    const std::string readySetting = std::string(kServiceReadyVariable) + "=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // A starter that is itself a service has these two settings already; they are dropped so
        // that the daemon does not inherit the starter's values beside its own. The '=' in the
        // compared prefix spares variables whose names merely begin the same way.
        if (std::strncmp(*entry, nameSetting.c_str(), nameSetting.size()) != 0 &&
            std::strncmp(*entry, readySetting.c_str(), readySetting.size()) != 0) {
            environment.push_back(*entry);
        }
    }
    environment.push_back(nameSetting + name);
    // The number must match the descriptor on which becomeDaemon leaves the channel.
    environment.push_back(readySetting + "3");
    return environment;
}

// In the child of the starter: only calls that are safe after fork.
[[noreturn]] void becomeDaemon(int channel, const char* program, char* const* argv, char* const* envp)
{
    // The first child leaves the starter's session and forks again. The second child is no session
    // leader, so opening a terminal cannot make it the daemon's controlling one, and the first
    // exits at once so that launch can reap it.
    setsid();
    const pid_t daemon = fork();
    if (daemon != 0) {
        _exit(daemon < 0 ? 1 : 0);
    }
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand. A copy made on another number starts without it.
    if (channel == 3) {
        fcntl(3, F_SETFD, 0);
    } else {
        dup2(channel, 3);
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // Keeps the starter's other open files, and any locks held through them, out of the daemon.
    // Descriptors 0 to 3 stay.
    close_range(4, ~0U, 0);
    if (chdir("/") == 0) {
        execve(program, argv, envp);
    }
    // Reached only when chdir or execve failed. The error goes out as the answer launch waits for,
    // so a missing program is reported as file not found and not as a timeout.
    const uint32_t error = static_cast<uint32_t>(errorFromErrno(errno));
    if (write(3, &error, sizeof error) < 0) {
        _exit(126);
    }
    _exit(127);
}

// Waits for the daemon's word: 0 when its dispatcher is ready, its error
// otherwise; 1053 when it ends or keeps silent.
unsigned long readyAnswer(int channel)
{
    uint32_t answer = 0;
    if (!receiveExactly(channel, &answer, sizeof answer, kServiceAnswerTimeoutMs)) {
        return HX_ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    return answer;
}

unsigned long launch(const std::string& name, const std::string& program)
{
    // All that allocates memory is done before the fork: in the child, another thread's heap lock
    // could stay held for good. The pointers in envp lead into environment, which must not change
    // after this.
    std::vector<std::string> environment = serviceEnvironment(name);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(&entry[0]);
    }
    envp.push_back(nullptr);
    std::string programCopy = program;
    // The whole expanded image path is taken as the program's file name; arguments in it are not
    // split off.
    char* argv[] = {&programCopy[0], nullptr};

    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        return errorFromErrno(errno);
    }
    const pid_t child = fork();
    if (child == 0) {
        becomeDaemon(channel[1], program.c_str(), argv, envp.data());
    }
    const int forkError = errno;
    // With this copy left open, the end of the daemon would not close the channel, and the wait
    // for its answer would run to the time limit.
    close(channel[1]);
    if (child < 0) {
        close(channel[0]);
        return errorFromErrno(forkError);
    }
    int status = 0;
    // Reaps the first child so that no zombie stays. Its exit status is not used: if its fork
    // failed, the closed channel tells.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const unsigned long answer = readyAnswer(channel[0]);
    close(channel[0]);
    return answer;
}

}  // namespace

unsigned long openServiceManager()
{
    KeyHolder key;
    const long error = key.open(std::string(), HX_REG_ACCESS_ALL);
    return error == HX_ERROR_SUCCESS ? HX_ERROR_SUCCESS : static_cast<unsigned long>(error);
}

unsigned long openService(const char* name)
{
    if (!validName(name)) {
        return HX_ERROR_INVALID_NAME;
    }
    KeyHolder key;
    long error = key.open(serviceKey(name), HX_REG_ACCESS_READ);
    uint32_t size = 0;
    if (error == HX_ERROR_SUCCESS) {
        // A key without "Type" gives the same error as a missing key, and both become 1060.
        error = hx_reg_query_value(key.get(), "Type", nullptr, nullptr, &size);
    }
    return error == HX_ERROR_FILE_NOT_FOUND ? HX_ERROR_SERVICE_DOES_NOT_EXIST : static_cast<unsigned long>(error);
}

unsigned long createService(const char* name, const char* displayName, uint32_t serviceType, uint32_t startType,
                            const char* program)
{
    if (!validName(name)) {
        return HX_ERROR_INVALID_NAME;
    }
    if (displayName == nullptr || program == nullptr) {
        return HX_ERROR_INVALID_PARAMETER;
    }
    const unsigned long exists = openService(name);
    if (exists != HX_ERROR_SERVICE_DOES_NOT_EXIST) {
        return exists == HX_ERROR_SUCCESS ? HX_ERROR_SERVICE_EXISTS : exists;
    }
    KeyHolder key;
    long error = key.create(serviceKey(name));
    const struct {
        const char* name;
        uint32_t type;
        const char* text;
    } strings[] = {{"ImagePath", HX_REG_EXPAND_SZ, program},
                   {"DisplayName", HX_REG_SZ, displayName},
                   {"ObjectName", HX_REG_SZ, "LocalSystem"}};
    // After the first error the remaining values are skipped and that error is returned. A key
    // left half filled has no "Type", so openService still finds no service and a later
    // createService gets past its check.
    for (const auto& s : strings) {
        if (error == HX_ERROR_SUCCESS) {
            error = setString(key.get(), s.name, s.type, s.text);
        }
    }
    const struct {
        const char* name;
        uint32_t value;
    } numbers[] = {{"Start", startType}, {"ErrorControl", 1}, {"Type", serviceType}};  // "Type" last: it makes the service
    for (const auto& n : numbers) {
        if (error == HX_ERROR_SUCCESS) {
            error = setDword(key.get(), n.name, n.value);
        }
    }
    return static_cast<unsigned long>(error);
}

unsigned long deleteService(const char* name)
{
    // This also keeps an empty or nested name from reaching deleteTree, which would delete
    // whatever key it leads to.
    const unsigned long error = openService(name);
    if (error != HX_ERROR_SUCCESS) {
        return error;
    }
    KeyHolder services;
    long result = services.open(kServicesKey, HX_REG_ACCESS_ALL);
    if (result == HX_ERROR_SUCCESS) {
        result = deleteTree(services.get(), name);
    }
    // The run files that a dispatcher killed left behind; a service that
    // still runs keeps its own until it stops.
    const int lock = result == HX_ERROR_SUCCESS ? lockServiceFile(name, false) : -1;
    // Holding the lock proves that no dispatcher runs. Failing to get it does not change the
    // result, which is that of the registry.
    if (lock >= 0) {
        removeServiceFiles(name, lock);
    }
    return static_cast<unsigned long>(result);
}

unsigned long startService(const char* name)
{
    unsigned long error = openService(name);
    if (error != HX_ERROR_SUCCESS) {
        return error;
    }
    KeyHolder key;
    std::string imagePath;
    long result = key.open(serviceKey(name), HX_REG_ACCESS_READ);
    if (result == HX_ERROR_SUCCESS) {
        result = readString(key.get(), "ImagePath", &imagePath);
    }
    if (result != HX_ERROR_SUCCESS) {
        return static_cast<unsigned long>(result);
    }
    if (serviceRunning(name)) {
        return HX_ERROR_SERVICE_ALREADY_RUNNING;
    }
    // The first call returns the size with the closing zero, which the resize drops: "/bin/true"
    // gives 10 and leaves 9.
    std::string program(hx_expand_environment_strings(imagePath.c_str(), nullptr, 0), '\0');
    hx_expand_environment_strings(imagePath.c_str(), &program[0], static_cast<uint32_t>(program.size()));
    program.resize(program.size() - 1);
    return launch(name, program);
}

unsigned long controlService(const char* name, uint32_t control, ServiceStatus* status)
{
    const unsigned long error = openService(name);
    if (error != HX_ERROR_SUCCESS) {
        return error;
    }
    const int channel = connectTo(serviceFile(name, ".sock"));
    if (channel < 0) {
        // No socket, or one that nobody listens on any more, as a killed dispatcher leaves it,
        // both mean that the service is not running.
        return (errno == ENOENT || errno == ECONNREFUSED) ? HX_ERROR_SERVICE_NOT_ACTIVE : errorFromErrno(errno);
    }
    ServiceAnswer answer;
    unsigned long result = HX_ERROR_SUCCESS;
    // Checked before anything is sent, so that neither the control nor the status passes through a
    // process of another user.
    if (!peerIsTrusted(channel, -1)) {
        result = HX_ERROR_ACCESS_DENIED;
    } else if (!sendExactly(channel, &control, sizeof control, kServiceAnswerTimeoutMs) ||
               !receiveExactly(channel, &answer, sizeof answer, kServiceAnswerTimeoutMs)) {
        // The service may have received the control all the same, when only its answer failed to
        // come.
        result = HX_ERROR_SERVICE_REQUEST_TIMEOUT;
    } else {
        // The status is copied out even when the service answers with an error; without a full
        // answer *status stays untouched.
        result = answer.error;
        if (status != nullptr) {
            *status = answer.status;
        }
    }
    close(channel);
    return result;
}

bool serviceRunning(const char* name)
{
    const int lock = openServiceLock(name, false);
    if (lock < 0) {
        return false;
    }
    // A shared lock conflicts with the dispatcher's exclusive one but not with that of another
    // caller asking at the same moment. The close gives it back at once.
    const bool held = flock(lock, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(lock);
    return held;
}

std::string serviceRunFolderProblem()
{
    FolderRefusal refusal;
    const Descriptor folder(openServiceFolder(&refusal));
    // Only a refusal has a reason to tell; an open that failed for another cause gives an empty
    // text too.
    return folder.valid() || refusal.reason.empty()
               ? std::string()
               : "the run folder " + refusal.path + " is refused: " + refusal.reason;
}

std::string programFile()
{
    char path[4096];
    // readlink writes no closing zero, so the text is built from the length; a path beyond 4095
    // bytes is cut there.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace harvox::platform
