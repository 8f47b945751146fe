/*
 * Turns an empty device list into one line of text that says why no pad was found. The checks run
 * in a fixed order and stop at the first that explains it: the pad modules on disk or already
 * loaded, then Tablet.ini, then the link that its USBPad value asks for. For network pads the
 * hosts of PadHosts are tried one after the other with a real TCP connection. Environment, files
 * and sockets are looked at anew on each call, and no state is kept between calls.
 */
#include "padaccess/empty_list_reason.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "padaccess/modules/wintab_module_search.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "platform/modules/dynamic_module.h"
#include "platform/base/error_numbers.h"
#include "platform/services/service_control.h"
#include "platform/net/socket.h"
#include "utility/config/kvconfig.h"

namespace harvox::padaccess {

namespace {

// The STU pads' own driver library, the one that reads Tablet.ini.
const char kStuModule[] = "Tolvane";
// USBPad, PadHosts and PadPorts are all read from this section, so explainSettings selects it
// before it asks for any of them.
const char kSection[] = "WTAVRINE";
const char kHostSeparators[] = " \t\r\n,;";

bool isFile(const std::string& path)
{
    // stat follows symbolic links: a link to a regular file counts as found, a dangling link or a
    // folder of that name does not.
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string programFolder()
{
    const std::string program = platform::programFile();
    // Keeps the last '/': "/opt/app/pad" gives "/opt/app/". Without any '/', npos + 1 wraps to 0
    // and the result is empty.
    return program.substr(0, program.rfind('/') + 1);
}

// The folder of the platform's libraries where it is not the program's
// (an installed tree's lib/harvox3/), with its '/'; else empty.
std::string libraryFolder()
{
    const std::string folder = ::platform::libraryFolder() + "/";
    // An empty platform folder has become "/" by now and fails the size test. The program's own
    // folder is left out because moduleSearchText names it already.
    return folder.size() > 1 && folder != programFolder() ? folder : std::string();
}

std::string setting(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so callers only have to test for an empty string.
    return value != nullptr && *value != '\0' ? value : "";
}

// Found where the module search looks: below the common-files folders, in
// HARVOX_MODULE_DIR, beside the program or its libraries, or already loaded
// by the loader's search (a module that lists devices stays loaded).
bool moduleFound(const std::string& name)
{
    const std::string file = ::platform::moduleFileName(name);
    std::vector<std::string> folders = commonFilesModuleFolders();
    // The module search folders need the '/' added, since the loop below simply joins folder and
    // file name. The common-files folders are joined as they come.
    for (const std::string& folder : ::platform::moduleSearchFolders())
        folders.push_back(folder + "/");
    for (const std::string& folder : folders) {
        if (isFile(folder + file))
            return true;
    }
    // The last resort covers a module that the loader found in a folder not listed above.
    return ::platform::isModuleLoaded(file.c_str());
}

std::string moduleSearchText()
{
    std::string text = "looked for ";
    text += ::platform::moduleFileName(kStuModule) + " and the other pad modules";
    const std::string moduleDir = setting("HARVOX_MODULE_DIR");
    text += " in HARVOX_MODULE_DIR (" + (moduleDir.empty() ? std::string("not set") : moduleDir) + ")";
    text += ", beside the program in " + programFolder();
    const std::string libraries = libraryFolder();
    if (!libraries.empty())
        text += ", beside its libraries in " + libraries;
    const std::vector<std::string> common = commonFilesModuleFolders();
    for (const std::string& folder : common)
        text += ", in " + folder;
    if (common.empty())
        text += ", below the registry's CommonFilesDir (not set)";
    return text + " and in the loader's search path";
}

std::string fileSearchText()
{
    char folder[4096];
    // getcwd fails when the path does not fit the buffer or the folder was removed; "?" then keeps
    // the sentence complete.
    const std::string current = getcwd(folder, sizeof folder) != nullptr ? folder : "?";
    const std::string system = setting("HARVOX_SYSTEM_DIR");
    const std::string windows = setting("HARVOX_WINDOWS_DIR");
    return "looked in the working folder " + current + ", beside the program in " + programFolder() +
           ", in the home folders, in the folders of PATH, in " + (system.empty() ? "/etc/harvox3" : system) +
           " and in " + (windows.empty() ? "/etc" : windows);
}

// The outcome of a TCP connection to the host: empty when it was taken,
// else why not.
std::string probe(const std::string& host, unsigned port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Only a dotted IPv4 address gives 1. A host name or an IPv6 address ends here, without a name
    // lookup.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return "not a numeric address";
    // Non-blocking, so that the wait for a silent host is bounded by poll and not by the system's
    // own connection timeout.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return platform::describeError(static_cast<unsigned long>(errno));
    int error = 0;
    if (platform::connectSocket(socket, &address, sizeof address) != 0) {
        // Saved at once, because later calls, close among them, may change errno.
        error = errno;
        if (error == EINPROGRESS) {
            pollfd watched{socket, POLLOUT, 0};
            int ready;
            // A signal that interrupts poll starts the wait again instead of passing for the
            // host's answer.
            while ((ready = poll(&watched, 1, kPadHostProbeMs)) < 0 && errno == EINTR) {
            }
            // Once poll reports the socket, SO_ERROR holds the outcome and replaces EINPROGRESS: 0
            // for a connection, else its error, such as ECONNREFUSED.
            socklen_t length = sizeof error;
            if (ready == 0)
                error = ETIMEDOUT;
            else if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
    }
    close(socket);
    return error == 0 ? std::string() : platform::describeError(static_cast<unsigned long>(error));
}

// The reason among the hosts of "PadHosts": one that did not take the
// connection, or else one that took it.
std::string explainHosts(const std::string& hosts)
{
    std::string connected;
    for (size_t start = hosts.find_first_not_of(kHostSeparators); start != std::string::npos;
         start = hosts.find_first_not_of(kHostSeparators, start)) {
        // The last entry has no separator behind it; min turns npos into the end of the text.
        const size_t end = std::min(hosts.find_first_of(kHostSeparators, start), hosts.size());
        const std::string entry = hosts.substr(start, end - start);
        start = end;
        // An entry with a '/' is a network, not a host. It is not probed, and it ends the search
        // even if hosts follow it.
        if (entry.find('/') != std::string::npos)
            return "no pad answered on the network " + entry + " of PadHosts";
        const size_t colon = entry.find(':');
        // Without a colon, substr takes npos as its length and returns the whole entry.
        const std::string host = entry.substr(0, colon);
        const unsigned port = colon == std::string::npos
                                  ? padvocab::kNetworkPadPort
                                  : static_cast<unsigned>(std::strtoul(entry.c_str() + colon + 1, nullptr, 10));
        const std::string failure = probe(host, port);
        if (!failure.empty())
            return "the pad host " + host + ":" + std::to_string(port) + " of PadHosts did not answer (" + failure + ")";
        // Only the first host that connected is kept; the loop goes on, since a later host that
        // fails is the better explanation.
        if (connected.empty())
            connected = host + ":" + std::to_string(port);
    }
    if (connected.empty())
        return "PadHosts names no pad host";
    return "the pad at " + connected + " took the connection but did not answer its identification";
}

std::string value(ConfigData* file, const char* key)
{
    char text[1024];
    return getstr(file, key, text, sizeof text) == 0 ? text : "";
}

std::string explainSettings(const std::string& path)
{
    ConfigData* file = nullptr;
    // One branch serves both a file that could not be opened and a missing section, so the handle
    // is given back here as well.
    if (cfg_intinit(&file, path.c_str(), 0) != 0 || cfg_setsection(file, kSection) != 0) {
        cfg_free(&file);
        return "Tablet.ini (" + path + ") has no [" + kSection + "] section";
    }
    int usbPad = 0;
    // A missing or unreadable USBPad means that no link besides USB is asked for.
    if (getint(file, "USBPad", &usbPad) != 0)
        usbPad = 0;
    const std::string hosts = value(file, "PadHosts");
    const std::string ports = value(file, "PadPorts");
    // Both texts are copies by now, so they outlive the file.
    cfg_free(&file);
    // The remote desktop's channel is the first link that the pad search
    // tries.
    if ((usbPad & padvocab::kVirtualChannelPad) != 0)
        return std::string("no pad answered on the remote desktop's channel ") + padvocab::channel::kName +
               ", which Tablet.ini (" + path + ") asks for (USBPad = " +
               std::to_string(padvocab::kVirtualChannelPad) +
               "); the channel needs a remote desktop session whose client runs the pad plug-in";
    // USBPad is a set of bits, but one reason is given: with both the network and the serial bit
    // set, only the hosts are explained.
    if ((usbPad & padvocab::kNetworkPads) != 0)
        return explainHosts(hosts);
    if ((usbPad & padvocab::kSerialPads) != 0)
        return "no pad answered its identification on the serial ports of PadPorts (" + ports + ")";
    return "no pad is attached by USB, and Tablet.ini (" + path +
           ") asks for no other link (USBPad = 4 with PadHosts, or USBPad = 1 with PadPorts)";
}

}  // namespace

// Meant to be called after the enumerators of the table have come back empty; it does not run them
// again. A found STU module takes precedence over the other modules, because only then do
// Tablet.ini and its links matter.
std::string explainEmptyDeviceList(const KVTabletClassTable& table)
{
    bool stuModule = false;
    std::string others;
    for (const KVTabletClassRow& row : table) {
        // A row without an enumerator could not have listed a device, so its module explains
        // nothing.
        if (row.m_enumerator == nullptr || !moduleFound(row.m_modul))
            continue;
        if (row.m_modul == kStuModule)
            stuModule = true;
        else
            others += (others.empty() ? "" : ", ") + ::platform::moduleFileName(row.m_modul);
    }
    if (!stuModule && others.empty())
        return "no pad module found (" + moduleSearchText() + ")";
    if (!stuModule)
        return "the pad modules found (" + others + ") list no device";
    char path[4096];
    if (cfg_findfile("Tablet.ini", path, sizeof path) != 0)
        return "no Tablet.ini found (" + fileSearchText() + "); without it only USB pads are looked for";
    // Found in the working folder, it is named relative to it.
    return explainSettings(std::filesystem::absolute(path).string());
}

}  // namespace harvox::padaccess
