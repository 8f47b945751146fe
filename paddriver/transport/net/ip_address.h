#pragma once
// The driver's network address: a host (a name, an IPv4 literal or a
// bracketed IPv6 literal), an optional scheme, a port, an optional domain
// mask ("/bits") that makes it a subnet, and a broadcast flag.
//
// Numeric hosts are kept in a fixed-width form, so that subnet arithmetic
// works on text positions: IPv4 as four groups of three decimal digits
// ("192.168.001.010"), IPv6 as eight groups of four lower-case hexadecimal
// digits. A host is numeric IPv4 when it holds only digits and '.', numeric
// IPv6 when it holds a ':' and otherwise only hexadecimal digits and '.';
// anything else is a name.
//
// Malformed literals throw std::runtime_error: "Misformed V6 address",
// "Bad IP/V6 address", "Bad IP/V4 address", "Bad IP/V4 Domain mask",
// "Bad IP/V6 Domain mask", "not a domain".
#include <cstddef>
#include <string>

class IpAdress {
public:
    IpAdress() = default;
    // Parses the text (length 0: up to the terminating NUL).
    IpAdress(const char* text, size_t length);

    bool operator==(const IpAdress& other) const;
    bool operator!=(const IpAdress& other) const { return !(*this == other); }

    // The host for use: a numeric host without the leading zeros of its
    // groups ("192.168.1.10", "fe80:0:0:0:0:0:0:1"), a name as it is, "0"
    // for an empty host.
    std::string getHost() const;
    void getHost(std::string& host) const { host = getHost(); }
    // scheme "://", "[" (IPv6), the host as stored, "/" prefix, "]", ":" port.
    void toString(std::string& text) const;
    std::string toString() const;

    int getPort() const { return mPort; }
    void setPort(int port) { mPort = port; }
    bool isV6() const { return mV6; }
    int getPrefix() const { return mPrefix; }
    bool isDomain() const { return mPrefix >= 0; }
    bool isBroadcast() const { return mBroadcast; }
    void setBroadcast(bool broadcast) { mBroadcast = broadcast; }
    const std::string& getScheme() const { return mScheme; }
    // Stores the scheme; while the port is 0, "http" sets 80 and "https" 443.
    void setScheme(const std::string& scheme);
    // Stores the host, bringing numeric hosts into their fixed-width form
    // (IPv6 hosts lose the host bits below the mask).
    void setHostName(const std::string& host);
    const std::string& getHostName() const { return mHost; }
    const std::string& getExtra() const { return mExtra; }
    void setExtra(const std::string& extra) { mExtra = extra; }

    // The subnet's broadcast address (every host bit set), with the port and
    // the broadcast flag, without mask.
    IpAdress getBroadcast() const;
    // The subnet's network address (every host bit clear) with its mask.
    IpAdress getDomain() const;

    // Whether the text counts as a numeric host (see above).
    static bool isNumericHost(const std::string& host);

private:
    void checkDomain(std::string& host, const char* text, size_t length);
    void resolveAdress(std::string& host) const;
    // Clears (or, for the broadcast, sets) the bits of the fixed-width host
    // at positions from the prefix on.
    void maskDomainBits(std::string& host, bool setBits) const;

    std::string mHost;
    std::string mScheme;
    std::string mExtra;
    bool mV6 = false;
    int mPort = 0;
    int mPrefix = -1;
    bool mBroadcast = false;
};
