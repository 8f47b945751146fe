/*
 * Decides whether a connect, a send or a name lookup may leave this machine. The two public
 * functions put the cheap tests first and walk /proc for namespaces last, so with the guard off a
 * call costs little more than one getenv. Refusals end in one helper that prints a line and sets
 * errno, which lets callers fail as if the system call itself had failed. Nothing is cached: the
 * variable and the namespace links are read again when needed, so a change of either takes effect
 * at the next call.
 */
#include "platform/net/network_guard.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

namespace harvox::platform {

namespace {

// The value must be exactly "1"; unset, empty or "true" leaves the guard off.
bool guardOn()
{
    const char* value = getenv("HARVOX_TEST_NETWORK");
    return value != nullptr && strcmp(value, "1") == 0;
}

std::string namespaceOf(const char* link)
{
    char target[128];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // failure gives an empty string, which privateNamespace takes as unknown.
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

pid_t parentOf(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* file = fopen(path, "re");
    if (file == nullptr) {
        return 0;
    }
    char line[512];
    const bool read = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    // Searching from the right also copes with a ')' inside the name: in "12 (a) b) S 7" the scan
    // starts after the second one, skips the state S and reads 7.
    const char* end = read ? strrchr(line, ')') : nullptr;  // the command name may hold blanks
    int parent = 0;
    return end != nullptr && sscanf(end + 1, " %*c %d", &parent) == 1 ? parent : 0;
}

// A namespace of its own: one that differs from that of process 1 or of a
// process it descends from (process 1's link may be unreadable inside a
// container). When nothing can be compared, the process counts as being in
// the host's namespace.
bool privateNamespace()
{
    const std::string own = namespaceOf("/proc/self/ns/net");
    if (own.empty()) {
        return false;
    }
    char path[64];
    // The 0 that parentOf gives on failure ends the walk just as reaching process 1 does. An
    // ancestor whose link can't be read is passed over, not taken as different.
    for (pid_t pid = getppid(); pid > 1; pid = parentOf(pid)) {
        snprintf(path, sizeof path, "/proc/%d/ns/net", static_cast<int>(pid));
        const std::string ancestor = namespaceOf(path);
        if (!ancestor.empty() && ancestor != own) {
            return true;
        }
    }
    const std::string host = namespaceOf("/proc/1/ns/net");
    return !host.empty() && host != own;
}

bool isLoopback(const sockaddr* address, socklen_t length)
{
    if (address == nullptr) {
        return true;  // a connected socket's own peer, checked when it connected
    }
    switch (address->sa_family) {
    case AF_UNIX:
        return true;
    case AF_INET: {
        if (length < sizeof(sockaddr_in)) {
            return false;
        }
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(in4->sin_addr.s_addr) >> 24) == 127;
    }
    case AF_INET6: {
        if (length < sizeof(sockaddr_in6)) {
            return false;
        }
        const in6_addr& in6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&in6)) {
            return true;
        }
        // A mapped address keeps its IPv4 part in bytes 12 to 15, so byte 12 is the 127 of
        // ::ffff:127.0.0.1.
        return IN6_IS_ADDR_V4MAPPED(&in6) && in6.s6_addr[12] == 127;
    }
    default:
        return false;
    }
}

std::string describe(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    } else {
        snprintf(text, sizeof text, "family %d", address->sa_family);
    }
    return text;
}

bool refuse(const char* what, const std::string& target)
{
    fprintf(stderr, "HARVOX_TEST_NETWORK=1: %s %s refused: only loopback outside a private network namespace\n",
            what, target.c_str());
    // Set after the fprintf, which may change errno itself.
    errno = EPERM;
    return false;
}

}  // namespace

bool networkDestinationAllowed(const sockaddr* address, socklen_t length, const char* what)
{
    if (!guardOn() || isLoopback(address, length) || privateNamespace()) {
        return true;
    }
    // isLoopback has let a null address pass by now, so describe can read the family without a
    // check.
    return refuse(what, describe(address));
}

bool networkLookupAllowed(const char* host)
{
    if (!guardOn() || host == nullptr || *host == '\0' || strcasecmp(host, "localhost") == 0) {
        return true;
    }
    in_addr in4{};
    in6_addr in6{};
    if (inet_aton(host, &in4) != 0 || inet_pton(AF_INET6, host, &in6) == 1 || privateNamespace()) {
        return true;
    }
    return refuse("lookup of", host);
}

}  // namespace harvox::platform
