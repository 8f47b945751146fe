#include "platform/services/systemd_unit.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/error_numbers.h"
#include "platform/files/checked_file.h"
#include "platform/files/trusted_file.h"
#include "platform/text/utf8_codec.h"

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

std::string wantsFolder()
{
    return std::string(kWantedBy) + ".wants";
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

// Bytes that systemd does not take in the path of the program a unit starts:
// what it calls special characters (control characters, double quote,
// backslash, single quote), and '$', which it leaves as written there (so
// "$$" would name another file, and a single '$' would be expanded in the
// program's own argv[0]).
std::string refusedCharacterIn(const std::string& path)
{
    for (const char c : path) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char text[16];
            std::snprintf(text, sizeof text, "the byte 0x%02x", byte);
            return text;
        }
        if (c == '"' || c == '\\' || c == '\'' || c == '$') {
            return std::string("'") + c + "'";
        }
    }
    return std::string();
}

// Why systemd would not start the command from a unit; empty when it would.
std::string commandProblem(const std::vector<std::string>& command, const std::vector<std::string>& environment)
{
    const std::string& program = command.empty() ? std::string() : command.front();
    if (program.empty() || program[0] != '/') {
        return "a systemd unit names its program by an absolute path, not \"" + program + "\"";
    }
    const std::string refused = refusedCharacterIn(program);
    if (!refused.empty()) {
        return "systemd cannot start a program whose path holds " + refused + ": " + program;
    }
    for (const std::string& word : command) {
        if (!isUtf8(word.data(), word.size())) {
            return "the command word \"" + word + "\" is not UTF-8 text, which systemd does not take in a unit";
        }
    }
    for (const std::string& setting : environment) {
        if (!isUtf8(setting.data(), setting.size())) {
            return "the setting " + setting.substr(0, setting.find('=')) +
                   " is not UTF-8 text, which systemd does not take in a unit";
        }
    }
    return std::string();
}

// The settings of this process that the unit keeps.
std::vector<std::string> keptEnvironment()
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (kept(*entry)) {
            environment.push_back(*entry);
        }
    }
    return environment;
}

// Only root (or the installing user) may write the folder: not even a sticky
// folder that others may write does, since systemd would start at boot
// whatever unit another user made there.
bool closedToOthers(int folder)
{
    struct stat status;
    return fstat(folder, &status) == 0 && trustedBySelf(status);
}

struct UnitFolders {
    Descriptor units;
    Descriptor wants;
};

// Opens the unit folder and its wants folder, making them when missing
// (0755); neither may be one that another user may change or a link of
// theirs. 0, or the errno value with what was refused in message.
int openUnitFolders(const std::string& folder, UnitFolders* folders, std::string* message)
{
    FolderRefusal refusal;
    folders->units.reset(openFolder(folder, FolderRule::trusted, 0755, &refusal));
    if (folders->units.valid() && !closedToOthers(folders->units.get())) {
        folders->units.reset();
        refusal = {folder, "another user may write to it"};
    }
    if (folders->units.valid()) {
        folders->wants.reset(openSubfolder(folders->units.get(), wantsFolder(), 0755, true, &refusal));
        if (folders->wants.valid() && !closedToOthers(folders->wants.get())) {
            folders->wants.reset();
            refusal = {wantsFolder(), "another user may write to it"};
        }
        if (!refusal.path.empty()) {
            refusal.path = folder + "/" + refusal.path;
        }
    }
    if (!refusal.reason.empty()) {
        errno = EACCES;
    }
    if (folders->wants.valid()) {
        return 0;
    }
    const int error = errno;
    *message = !refusal.reason.empty()
                   ? "no systemd unit is written to " + refusal.path + ": " + refusal.reason
                   : "the systemd unit folder " + folder + " cannot be opened: " + std::strerror(error);
    return error;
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

std::string systemdUnitProblem(const std::vector<std::string>& startCommand)
{
    const std::string folder = systemdUnitFolder();
    if (folder.empty()) {
        return std::string();
    }
    const std::string problem = commandProblem(startCommand, keptEnvironment());
    if (!problem.empty()) {
        return problem;
    }
    UnitFolders folders;
    std::string message;
    openUnitFolders(folder, &folders, &message);
    return message;
}

unsigned long installSystemdUnit(const char* serviceName, const char* description,
                                 const std::vector<std::string>& startCommand)
{
    const std::string folder = systemdUnitFolder();
    if (folder.empty()) {
        return HX_ERROR_SUCCESS;
    }
    const std::vector<std::string> environment = keptEnvironment();
    if (!commandProblem(startCommand, environment).empty()) {
        return HX_ERROR_INVALID_PARAMETER;
    }
    UnitFolders folders;
    std::string message;
    const int opened = openUnitFolders(folder, &folders, &message);
    if (opened != 0) {
        return errorFromErrno(opened);
    }
    const std::string unit = systemdUnitName(serviceName);
    NewFile file;
    file.content = systemdUnitText(description, startCommand, environment);
    file.mode = 0644;
    int error = placeNewFile(folders.units.get(), unit, file, true);
    if (error == 0) {
        error = placeNewLink(folders.wants.get(), unit, folder + "/" + unit);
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
    // Names are only taken away here, never followed.
    const Descriptor units(openFolder(folder, FolderRule::safeLinks));
    if (!units.valid()) {
        return errno == ENOENT ? HX_ERROR_SUCCESS : errorFromErrno(errno);
    }
    const Descriptor wants(openSubfolder(units.get(), wantsFolder(), 0, false));
    if (!wants.valid() && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
        return errorFromErrno(errno);
    }
    if ((wants.valid() && unlinkat(wants.get(), unit.c_str(), 0) != 0 && errno != ENOENT) ||
        (unlinkat(units.get(), unit.c_str(), 0) != 0 && errno != ENOENT)) {
        return errorFromErrno(errno);
    }
    return HX_ERROR_SUCCESS;
}

}  // namespace harvox::platform
