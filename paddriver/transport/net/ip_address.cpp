#include "paddriver/transport/net/ip_address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <stdexcept>
#include <vector>

#include "platform/net/socket.h"
#include "utility/lprintf.h"

namespace {

constexpr size_t kV4Groups = 4;
constexpr size_t kV6Groups = 8;
constexpr int kV4GroupWidth = 3;  // decimal digits of a group
constexpr int kV6GroupWidth = 4;  // hexadecimal digits of a group

// The format must hold exactly two %s, for the function and the text, in that order.
[[noreturn]] void fail(const char* function, const char* format, const std::string& text, const char* message)
{
    lprintf2(format, function, text.c_str());
    throw std::runtime_error(message);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// A decimal number of digits only, or -1 (also when it is above max).
long decimal(const std::string& text, long max)
{
    if (text.empty()) {
        return -1;
    }
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
        // Tested after each digit, so value cannot overflow however long the text is: with a limit
        // of 65535 it gets no higher than 655359.
        if (value > max) {
            return -1;
        }
    }
    return value;
}

std::string fixedV4(const std::string& host)
{
    unsigned groups[kV4Groups] = {0, 0, 0, 0};
    size_t index = 0;
    unsigned value = 0;
    bool digits = false;
    auto endGroup = [&]() {
        if (index >= kV4Groups) {
            fail("IpAdress::setHostName", "%s(%s): illegal IP V4 address\n", host, "Bad IP/V4 address");
        }
        groups[index++] = value;
        value = 0;
        digits = false;
    };
    for (char c : host) {
        if (c == '.') {
            endGroup();  // a '.' always ends a group, an empty one too
            continue;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        digits = true;
        if (value > 255) {
            fail("IpAdress::setHostName", "%s(%s): illegal IP V4 address\n", host, "Bad IP/V4 address");
        }
    }
    if (digits) {
        endGroup();
    }
    char text[16];
    snprintf(text, sizeof text, "%03u.%03u.%03u.%03u", groups[0], groups[1], groups[2], groups[3]);
    return text;
}

// Collects the groups on both sides of "::" and sets the second part flush right: fe80::1 gives
// groups[0] = fe80 and groups[7] = 1, with zeros between. The output is in lower case, so FE80::1
// and fe80::1 are stored alike.
std::string fixedV6(const std::string& host)
{
    std::vector<unsigned> before;
    std::vector<unsigned> after;
    bool gap = false;
    size_t i = 0;
    while (i < host.size()) {
        if (host.compare(i, 2, "::") == 0) {
            if (gap) {
                fail("IpAdress::setHostName", "%s(%s): illegal IP V6 address\n", host, "Bad IP/V6 address");
            }
            gap = true;
            i += 2;
            continue;
        }
        if (host[i] == ':') {
            if (i == 0 || i + 1 == host.size()) {  // a single ':' at either end
                fail("IpAdress::setHostName", "%s(%s): illegal IP V6 address\n", host, "Bad IP/V6 address");
            }
            ++i;
            continue;
        }
        unsigned value = 0;
        size_t digits = 0;
        for (; i < host.size() && host[i] != ':'; ++i, ++digits) {
            if (!isHexDigit(host[i]) || digits == kV6GroupWidth) {
                fail("IpAdress::setHostName", "%s(%s): illegal IP V6 address\n", host, "Bad IP/V6 address");
            }
            value = value * 16 + static_cast<unsigned>(hexValue(host[i]));
        }
        (gap ? after : before).push_back(value);
    }
    const size_t total = before.size() + after.size();
    // "::" has to stand for at least one group, so eight written groups next to it are one too
    // many.
    if (total > kV6Groups || (gap && total == kV6Groups)) {
        fail("IpAdress::setHostName", "%s(%s): illegal IP V6 address\n", host, "Bad IP/V6 address");
    }
    unsigned groups[kV6Groups] = {};
    for (size_t k = 0; k < before.size(); ++k) {
        groups[k] = before[k];
    }
    for (size_t k = 0; k < after.size(); ++k) {
        groups[kV6Groups - after.size() + k] = after[k];
    }
    std::string text;
    for (size_t k = 0; k < kV6Groups; ++k) {
        char group[8];
        snprintf(group, sizeof group, k == 0 ? "%04x" : ":%04x", groups[k]);
        text += group;
    }
    return text;
}

// A host in fixed-width form: groups of the width, separated by the
// separator, all digits of the base.
bool isFixedWidth(const std::string& host, bool v6)
{
    const size_t groups = v6 ? kV6Groups : kV4Groups;
    const size_t width = v6 ? kV6GroupWidth : kV4GroupWidth;
    if (host.size() != groups * (width + 1) - 1) {
        return false;
    }
    for (size_t i = 0; i < host.size(); ++i) {
        const bool separator = (i + 1) % (width + 1) == 0;
        if (separator ? host[i] != (v6 ? ':' : '.') : !(v6 ? isHexDigit(host[i]) : (host[i] >= '0' && host[i] <= '9'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

IpAdress::IpAdress(const char* text, size_t length)
{
    if (length == 0) {
        length = text != nullptr ? strlen(text) : 0;
    }
    std::string rest(text != nullptr ? text : "", length);
    const size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos) {
        setScheme(rest.substr(0, schemeEnd));
        rest.erase(0, schemeEnd + 3);
    }
    // Searches from the end and stops at ']', so colons inside brackets are not taken for a port.
    // Without brackets the last colon starts the port, which is why an IPv6 address needs them. A
    // port that is not a number up to 65535 becomes 0.
    for (size_t i = rest.size(); i-- > 0;) {
        if (rest[i] == ']') {
            break;  // no port
        }
        if (rest[i] == ':') {
            const long port = decimal(rest.substr(i + 1), 65535);
            mPort = port < 0 ? 0 : static_cast<int>(port);
            rest.erase(i);
            break;
        }
    }
    if (!rest.empty() && rest[0] == '[') {
        mV6 = true;
        const size_t close = rest.rfind(']');
        if (close == std::string::npos) {
            lprintf2("%s(%*.*s): misformed TCP V6 address\n", "IpAdress::IpAdress", static_cast<int>(length),
                     static_cast<int>(length), text);
            throw std::runtime_error("Misformed V6 address");
        }
        // Whatever follows the bracket is dropped, so the prefix has to stand inside:
        // [fe80::1/64]:80.
        rest = rest.substr(1, close - 1);
    }
    checkDomain(rest, text, length);
    // The mask works on digits, so a name with a prefix is replaced by its address. If the lookup
    // fails the name stays, and getBroadcast() or getDomain() throws later.
    if (mPrefix >= 0 && !isNumericHost(rest)) {
        resolveAdress(rest);
    }
    setHostName(rest);
}

bool IpAdress::operator==(const IpAdress& other) const
{
    return mHost == other.mHost && mScheme == other.mScheme && mExtra == other.mExtra && mV6 == other.mV6 &&
           mPort == other.mPort && mPrefix == other.mPrefix && mBroadcast == other.mBroadcast;
}

// A colon makes a host of hex digits and dots numeric; without one, decimal digits alone do. So
// "cafe" is a name, "cafe::1" is numeric, and an empty host counts as numeric.
bool IpAdress::isNumericHost(const std::string& host)
{
    bool colon = false;
    bool decimalOnly = true;
    for (char c : host) {
        if (c == ':') {
            colon = true;
        } else if (c != '.' && !isHexDigit(c)) {
            return false;
        } else if (c != '.' && (c < '0' || c > '9')) {
            decimalOnly = false;
        }
    }
    return colon || decimalOnly;
}

// Cuts the prefix off the host. A prefix as long as the address means a single host, not a subnet,
// so /32 for IPv4 and /128 for IPv6 give -1 like no prefix at all. Text that is no number is
// logged and also gives -1, and the host is still used.
void IpAdress::checkDomain(std::string& host, const char* text, size_t length)
{
    const size_t slash = host.rfind('/');
    if (slash == std::string::npos) {
        return;
    }
    const std::string bits = host.substr(slash + 1);
    host.erase(slash);
    const long prefix = decimal(bits, 1000);
    if (prefix < 0) {
        lprintf2("%s(%*.*s) illegal domain mask\n", "IpAdress::checkDomain", static_cast<int>(length),
                 static_cast<int>(length), text);
        mPrefix = -1;
        return;
    }
    mPrefix = prefix >= (mV6 ? 128 : 32) ? -1 : static_cast<int>(prefix);
}

// Takes the first address found and writes it at fixed width; on failure host is left as it was.
void IpAdress::resolveAdress(std::string& host) const
{
    addrinfo hints{};
    hints.ai_family = AF_INET;  // a subnet of names is an IPv4 subnet
    addrinfo* found = nullptr;
    const int error = harvox::platform::lookupHost(host.c_str(), nullptr, &hints, &found);
    const int length = static_cast<int>(host.size());
    if (error != 0 || found == nullptr) {
        lprintf3("%s(): %*.*s --> Error %d, 0x%x\n", "IpAdress::resolveAdress", length, length, host.c_str(), error,
                 error);
        return;
    }
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address->sin_addr);
    char text[16];
    snprintf(text, sizeof text, "%03d.%03d.%03d.%03d", bytes[0], bytes[1], bytes[2], bytes[3]);
    freeaddrinfo(found);
    lprintf3("%s(): %*.*s --> %s\n", "IpAdress::resolveAdress", length, length, host.c_str(), text);
    host = text;
}

void IpAdress::setScheme(const std::string& scheme)
{
    mScheme = scheme;
    if (mPort == 0) {
        if (strcasecmp(scheme.c_str(), "http") == 0) {
            mPort = 80;
        } else if (strcasecmp(scheme.c_str(), "https") == 0) {
            mPort = 443;
        }
    }
}

void IpAdress::setHostName(const std::string& host)
{
    if (!isNumericHost(host)) {
        mHost = host;
        return;
    }
    if (host.find(':') != std::string::npos) {
        if (!mV6) {
            fail("IpAdress::setHostName", "%s(%s): wrong IP/V6 Address\n", host, "Bad IP/V6 address");
        }
        std::string fixed = fixedV6(host);
        maskDomainBits(fixed, false);
        mHost = fixed;
        return;
    }
    if (mV6) {
        fail("IpAdress::setHostName", "%s(%s): wrong IP/V4 Address\n", host, "Bad IP/V4 address");
    }
    mHost = fixedV4(host);
}

void IpAdress::maskDomainBits(std::string& host, bool setBits) const
{
    if (mPrefix < 0) {
        return;
    }
    if (!isFixedWidth(host, mV6)) {
        lprintf2("%s(%s): illegal Domain Mask (%d)\n", "IpAdress::maskDomainBits", host.c_str(), mPrefix);
        throw std::runtime_error(mV6 ? "Bad IP/V6 Domain mask" : "Bad IP/V4 Domain mask");
    }
    const size_t groups = mV6 ? kV6Groups : kV4Groups;
    const int width = mV6 ? kV6GroupWidth : kV4GroupWidth;
    const int groupBits = mV6 ? 16 : 8;
    for (size_t g = 0; g < groups; ++g) {
        const int first = static_cast<int>(g) * groupBits;  // position of the group's top bit
        const int keep = mPrefix <= first ? 0 : (mPrefix >= first + groupBits ? groupBits : mPrefix - first);
        if (keep == groupBits) {
            continue;
        }
        std::string digits = host.substr(g * (width + 1), static_cast<size_t>(width));
        // The base is given because base 0 would read a padded group such as 020 as octal.
        unsigned value = static_cast<unsigned>(strtoul(digits.c_str(), nullptr, mV6 ? 16 : 10));
        const unsigned hostBits = (1u << (groupBits - keep)) - 1;
        value = setBits ? (value | hostBits) : (value & ~hostBits);
        char text[8];
        snprintf(text, sizeof text, mV6 ? "%04x" : "%03u", value);
        host.replace(g * (width + 1), static_cast<size_t>(width), text);
    }
}

std::string IpAdress::getHost() const
{
    if (mHost.empty()) {
        return "0";
    }
    if (!isNumericHost(mHost)) {
        return mHost;
    }
    std::string host;
    bool leading = true;  // still in the leading zeros of a group
    for (size_t i = 0; i < mHost.size(); ++i) {
        const char c = mHost[i];
        if (c == '.' || c == ':') {
            host += c;
            leading = true;
            continue;
        }
        const bool lastOfGroup = i + 1 == mHost.size() || mHost[i + 1] == '.' || mHost[i + 1] == ':';
        if (leading && c == '0' && !lastOfGroup) {
            continue;
        }
        leading = false;
        host += c;
    }
    return host;
}

// Replaces the content of text. The host keeps its padding, the prefix goes inside the brackets
// where the constructor looks for it, and a port of 0 is left out.
void IpAdress::toString(std::string& text) const
{
    text.clear();
    if (!mScheme.empty()) {
        text += mScheme + "://";
    }
    if (mV6) {
        text += '[';
    }
    text += mHost;
    if (mPrefix >= 0) {
        text += '/' + std::to_string(mPrefix);
    }
    if (mV6) {
        text += ']';
    }
    if (mPort != 0) {
        text += ':' + std::to_string(mPort);
    }
}

std::string IpAdress::toString() const
{
    std::string text;
    toString(text);
    return text;
}

IpAdress IpAdress::getBroadcast() const
{
    if (mPrefix < 0) {
        fail("IpAdress::getBroadcast", "%s(%s): not a Domain\n", mHost, "not a domain");
    }
    std::string host = mHost;
    maskDomainBits(host, true);
    const std::string text = (mV6 ? "[" + host + "]" : host) + ":" + std::to_string(mPort);
    IpAdress broadcast(text.c_str(), text.size());
    broadcast.mBroadcast = true;
    return broadcast;
}

IpAdress IpAdress::getDomain() const
{
    if (mPrefix < 0) {
        fail("IpAdress::getDomain", "%s(%s): not a Domain\n", mHost, "not a domain");
    }
    std::string host = mHost;
    maskDomainBits(host, false);
    const std::string masked = host + "/" + std::to_string(mPrefix);
    const std::string text = (mV6 ? "[" + masked + "]" : masked) + ":" + std::to_string(mPort);
    return IpAdress(text.c_str(), text.size());
}
