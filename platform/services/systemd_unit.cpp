#include "platform/services/systemd_unit.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/base/error_numbers.h"
#include "platform/files/folder.h"

extern char** environ;

namespace harvox::platform {

namespace {

const char kFolderVariable[] = "HARVOX_SYSTEMD_DIR";
const char kDefaultFolder[] = "/etc/systemd/system";
// Present while systemd is the init of the machine (sd_booted).
const char kSystemdRunning[] = "/run/systemd/system";
const char kWantedBy[] = "multi-user.target";
// Settings the service needs at boot as it had them at install; the service
// manager's own hand-over variables and the unit folder are not among them.
const char* const kKeptPrefixes[] = {"HARVOX_", "KVDEBUG"};
const char* const kDroppedNames[] = {"HARVOX_SERVICE_NAME", "HARVOX_SERVICE_READY_FD", kFolderVariable};

// Doubles '%' (systemd's specifiers) in an unquoted value.
std::string plain(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        escaped += c == '%' ? "%%" : std::string(1, c == '\n' ? ' ' : c);
    }
    return escaped;
}

// A quoted word of a unit file: C escapes for '\', '"' and line ends, '%'
// doubled (systemd's specifiers), and, in a command line, '$' doubled.
std::string quoted(const std::string& word, bool command)
{
    std::string text = "\"";
    for (const char c : word) {
        switch (c) {
        case '\\':
            text += "\\\\";
            break;
        case '"':
            text += "\\\"";
            break;
        case '\n':
            text += "\\n";
            break;
        case '%':
            text += "%%";
            break;
        case '$':
            text += command ? "$$" : "$";
            break;
        default:
            text += c;
        }
    }
    return text + "\"";
}

bool kept(const char* entry)
{
    for (const char* name : kDroppedNames) {
        const size_t length = std::strlen(name);
        if (std::strncmp(entry, name, length) == 0 && entry[length] == '=') {
            return false;
        }
    }
    for (const char* prefix : kKeptPrefixes) {
        if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

// Writes the text to a new file beside path and renames it over path.
int writeFile(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".new";
    const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file < 0) {
        return errno;
    }
    fchmod(file, 0644);
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(file, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = errno;
            close(file);
            unlink(temporary.c_str());
            return error;
        }
        written += static_cast<size_t>(n);
    }
    if (fsync(file) != 0 || close(file) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return error;
    }
    return 0;
}

std::string wantsLink(const std::string& folder, const std::string& unit)
{
    return folder + "/" + kWantedBy + ".wants/" + unit;
}

}  // namespace

std::string systemdUnitName(const char* serviceName)
{
    std::string name;
    bool separated = false;
    for (const char* c = serviceName; *c != '\0'; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte < 0x80 && std::isalnum(byte)) {
            if (separated && !name.empty()) {
                name += '-';
            }
            separated = false;
            name += static_cast<char>(std::tolower(byte));
        } else {
            separated = true;
        }
    }
    return name + ".service";
}

std::string systemdUnitFolder()
{
    const char* folder = std::getenv(kFolderVariable);
    if (folder != nullptr && *folder != '\0') {
        return folder;
    }
    struct stat status;
    return stat(kSystemdRunning, &status) == 0 && S_ISDIR(status.st_mode) ? kDefaultFolder : std::string();
}

std::string systemdUnitText(const std::string& description, const std::vector<std::string>& startCommand,
                            const std::vector<std::string>& environment)
{
    std::string text = "# Written when the service was installed; removed when it is uninstalled.\n"
                       "[Unit]\n"
                       "Description=" + plain(description) + "\n"
                       "\n"
                       "[Service]\n"
                       // The start command returns once the service's dispatcher runs.
                       "Type=forking\n";
    for (const std::string& setting : environment) {
        text += "Environment=" + quoted(setting, false) + "\n";
    }
    text += "ExecStart=";
    for (size_t i = 0; i < startCommand.size(); ++i) {
        text += (i > 0 ? " " : "") + quoted(startCommand[i], true);
    }
    text += std::string("\n\n[Install]\nWantedBy=") + kWantedBy + "\n";
    return text;
}

unsigned long installSystemdUnit(const char* serviceName, const char* description,
                                 const std::vector<std::string>& startCommand)
{
    const std::string folder = systemdUnitFolder();
    if (folder.empty()) {
        return HX_ERROR_SUCCESS;
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (kept(*entry)) {
            environment.push_back(*entry);
        }
    }
    const std::string unit = systemdUnitName(serviceName);
    const std::string path = folder + "/" + unit;
    const std::string link = wantsLink(folder, unit);
    int error = makeFolders(folder + "/" + kWantedBy + ".wants", 0755);
    if (error == 0) {
        error = writeFile(path, systemdUnitText(description, startCommand, environment));
    }
    if (error == 0 && unlink(link.c_str()) != 0 && errno != ENOENT) {
        error = errno;
    }
    if (error == 0 && symlink(path.c_str(), link.c_str()) != 0) {
        error = errno;
    }
    return errorFromErrno(error);
}

unsigned long removeSystemdUnit(const char* serviceName)
{
    const std::string folder = systemdUnitFolder();
    if (folder.empty()) {
        return HX_ERROR_SUCCESS;
    }
    const std::string unit = systemdUnitName(serviceName);
    for (const std::string& path : {wantsLink(folder, unit), folder + "/" + unit}) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            return errorFromErrno(errno);
        }
    }
    return HX_ERROR_SUCCESS;
}

}  // namespace harvox::platform
