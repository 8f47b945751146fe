/*
 * Checks IpAdress by parsing literal texts and comparing the stored, displayed and re-assembled
 * forms against tables. Subnet tests derive a broadcast and a network address from each masked
 * literal and expect the network's text to parse back to an equal object. The last test hands the
 * same readings to Python's ipaddress module through a generated script, so the expected values
 * there do not come from this code. The tests share only the parse helper and keep no state
 * between them.
 */
#include "paddriver/transport/net/ip_address.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An empty text arrives with length 0, which the constructor reads as "up to the terminating NUL".
// c_str() supplies that NUL, so "" is still parsed as an empty text.
IpAdress parse(const std::string& text)
{
    return IpAdress(text.c_str(), text.size());
}

TEST(IpAdress, ParsesHostsPortsSchemesAndMasks)
{
    // The rows fix the defaults as well as the plain readings. Missing IPv4 groups are filled with
    // zeros on the right, so "10.1" is 10.1.0.0. "https" gives port 443 unless the text names one,
    // as 8443 does. A /32 mask or an unreadable one leaves the prefix at -1. With /64 the IPv6
    // host loses its low groups at once, while IPv4 with /24 keeps its 017.
    struct Case {
        const char* text;
        const char* stored;
        const char* host;
        int port;
        bool v6;
        int prefix;
        const char* toString;
    } const cases[] = {
        {"192.168.1.10:1002", "192.168.001.010", "192.168.1.10", 1002, false, -1, "192.168.001.010:1002"},
        {"https://10.0.0.2", "010.000.000.002", "10.0.0.2", 443, false, -1, "https://010.000.000.002:443"},
        {"HTTP://pad.example", "pad.example", "pad.example", 80, false, -1, "HTTP://pad.example:80"},
        {"https://10.0.0.2:8443", "010.000.000.002", "10.0.0.2", 8443, false, -1, "https://010.000.000.002:8443"},
        {"[fe80::1]:1002", "fe80:0000:0000:0000:0000:0000:0000:0001", "fe80:0:0:0:0:0:0:1", 1002, true, -1,
         "[fe80:0000:0000:0000:0000:0000:0000:0001]:1002"},
        {"[::]", "0000:0000:0000:0000:0000:0000:0000:0000", "0:0:0:0:0:0:0:0", 0, true, -1,
         "[0000:0000:0000:0000:0000:0000:0000:0000]"},
        {"[1:2:3:4:5:6:7:8]", "0001:0002:0003:0004:0005:0006:0007:0008", "1:2:3:4:5:6:7:8", 0, true, -1,
         "[0001:0002:0003:0004:0005:0006:0007:0008]"},
        {"[FE80::A:0:1/64]:9", "fe80:0000:0000:0000:0000:0000:0000:0000", "fe80:0:0:0:0:0:0:0", 9, true, 64,
         "[fe80:0000:0000:0000:0000:0000:0000:0000/64]:9"},
        {"10.1", "010.001.000.000", "10.1.0.0", 0, false, -1, "010.001.000.000"},
        {"1..3", "001.000.003.000", "1.0.3.0", 0, false, -1, "001.000.003.000"},
        {":1002", "000.000.000.000", "0.0.0.0", 1002, false, -1, "000.000.000.000:1002"},
        {"", "000.000.000.000", "0.0.0.0", 0, false, -1, "000.000.000.000"},
        {"10.0.0.1/32", "010.000.000.001", "10.0.0.1", 0, false, -1, "010.000.000.001"},
        {"192.168.1.17/24:1002", "192.168.001.017", "192.168.1.17", 1002, false, 24, "192.168.001.017/24:1002"},
        {"10.0.0.1/x", "010.000.000.001", "10.0.0.1", 0, false, -1, "010.000.000.001"},
        {"10.0.0.1:http", "010.000.000.001", "10.0.0.1", 0, false, -1, "010.000.000.001"},
        // Names are what is not a literal, also when they are hexadecimal.
        {"cafe:1002", "cafe", "cafe", 1002, false, -1, "cafe:1002"},
        {"beef.dead", "beef.dead", "beef.dead", 0, false, -1, "beef.dead"},
        {"pad-7:1002", "pad-7", "pad-7", 1002, false, -1, "pad-7:1002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const IpAdress address = parse(c.text);
        EXPECT_EQ(c.stored, address.getHostName());
        EXPECT_EQ(c.host, address.getHost());
        EXPECT_EQ(c.port, address.getPort());
        EXPECT_EQ(c.v6, address.isV6());
        EXPECT_EQ(c.prefix, address.getPrefix());
        // Prefix 0 is a valid mask that covers every address, so the limit is >= 0 and -1 alone
        // stands for "no mask".
        EXPECT_EQ(c.prefix >= 0, address.isDomain());
        EXPECT_EQ(c.toString, address.toString());
        EXPECT_FALSE(address.isBroadcast());
    }
}

TEST(IpAdress, MalformedLiteralsThrow)
{
    struct Case {
        const char* text;
        const char* message;
    } const cases[] = {
        {"fe80::1", "Bad IP/V6 address"},  // 1 becomes the port, "fe80:" is no IPv6 without brackets
        {"[fe80::1", "Misformed V6 address"},
        {"1.2.3.4.5", "Bad IP/V4 address"},
        {"1.2.3.4..", "Bad IP/V4 address"},
        {"300.1.1.1", "Bad IP/V4 address"},  // not wrapped to 44.1.1.1, another host
        {"1.2.3.99999999999999", "Bad IP/V4 address"},
        {"[1.2.3.4]", "Bad IP/V4 address"},
        {"[1:2:3:4:5:6:7:8:9]", "Bad IP/V6 address"},
        {"[1:2:3:4::5:6:7:8]", "Bad IP/V6 address"},
        {"[1::2::3]", "Bad IP/V6 address"},
        {"[12345::1]", "Bad IP/V6 address"},
        {"[::ffff:1.2.3.4]", "Bad IP/V6 address"},
        {"[:1:2]", "Bad IP/V6 address"},
    };
    // Reaching the line after parse means that nothing was thrown, which is reported with the
    // text. An exception of another type is not caught here and fails the test through the
    // framework.
    for (const Case& c : cases) {
        try {
            parse(c.text);
            ADD_FAILURE() << c.text << " parsed";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(c.message, error.what()) << c.text;
        }
    }
}

TEST(IpAdress, BroadcastAndDomainOfSubnets)
{
    struct Case {
        const char* text;
        const char* broadcast;
        const char* domain;
    } const cases[] = {
        {"192.168.1.17/24:1002", "192.168.001.255:1002", "192.168.001.000/24:1002"},
        {"10.1.16.5/20", "010.001.031.255", "010.001.016.000/20"},
        {"10.1.16.5/16", "010.001.255.255", "010.001.000.000/16"},
        {"0.0.0.0/0:1002", "255.255.255.255:1002", "000.000.000.000/0:1002"},
        {"172.16.5.4/31", "172.016.005.005", "172.016.005.004/31"},
        {"[fe80::a:1/64]:7", "[fe80:0000:0000:0000:ffff:ffff:ffff:ffff]:7", "[fe80:0000:0000:0000:0000:0000:0000:0000/64]:7"},
        {"[2001:db8::1/36]", "[2001:0db8:0fff:ffff:ffff:ffff:ffff:ffff]", "[2001:0db8:0000:0000:0000:0000:0000:0000/36]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const IpAdress address = parse(c.text);
        const IpAdress broadcast = address.getBroadcast();
        EXPECT_EQ(c.broadcast, broadcast.toString());
        EXPECT_TRUE(broadcast.isBroadcast());
        EXPECT_FALSE(broadcast.isDomain());
        const IpAdress domain = address.getDomain();
        EXPECT_EQ(c.domain, domain.toString());
        // Comparing objects goes beyond the text: parsing the network's own text must also give
        // equal fields that toString does not print.
        EXPECT_EQ(domain, parse(c.domain));
    }
    for (const char* text : {"10.0.0.1", "10.0.0.1/32", "[fe80::1]"}) {
        try {
            parse(text).getBroadcast();
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ("not a domain", error.what());
        }
        EXPECT_THROW(parse(text).getDomain(), std::runtime_error);
    }
}

TEST(IpAdress, CopiesCompareAllFields)
{
    IpAdress a = parse("http://10.0.0.1/8:99");
    IpAdress b = a;
    EXPECT_EQ(a, b);
    // The extra text and the broadcast flag are not part of toString, yet each alone must make two
    // addresses differ.
    b.setExtra("probe");
    EXPECT_NE(a, b);
    a.setExtra("probe");
    EXPECT_EQ(a, b);
    b.setBroadcast(true);
    EXPECT_NE(a, b);
    EXPECT_EQ("0", IpAdress().getHost());
    EXPECT_EQ(-1, IpAdress().getPrefix());
}

// The literals that both sides understand: our reading must name the same
// address, network and broadcast address as Python's ipaddress module.
TEST(IpAdress, AgreesWithPythonIpaddress)
{
    // Short forms such as "10.1" stay out of this list, since Python refuses them.
    const char* const literals[] = {"192.168.1.10",    "10.0.0.255",       "0.0.0.0",        "[fe80::1]",
                                    "[::]",            "[1:2:3:4:5:6:7:8]", "[2001:db8::ff00:42:8329]",
                                    "192.168.1.17/24", "10.1.16.5/20",     "0.0.0.0/0",      "172.16.5.4/31",
                                    "[fe80::a:1/64]",  "[2001:db8::1/36]",  "[::1/127]"};
    std::string script = "import ipaddress\n";
    for (const char* literal : literals) {
        std::string text = literal;
        const IpAdress address = parse(text);
        std::string bare = text;
        if (bare[0] == '[') {
            // Python takes no brackets, and the mask stands inside them: "[::1/127]" becomes
            // "::1/127".
            bare = bare.substr(1, bare.size() - 2);
        }
        if (address.isDomain()) {
            script += "n = ipaddress.ip_network('" + bare + "', strict=False)\n";
            script += "print('" + text + "', n.broadcast_address == ipaddress.ip_address('" +
                      address.getBroadcast().getHost() + "') and n.network_address == ipaddress.ip_address('" +
                      address.getDomain().getHost() + "'))\n";
        } else {
            script += "print('" + text + "', ipaddress.ip_address('" + bare + "') == ipaddress.ip_address('" +
                      address.getHost() + "'))\n";
        }
    }
    // The script stands in double quotes for the shell, so it must itself contain only single
    // quotes and nothing the shell expands there, such as '$'. Joining stderr puts a Python
    // traceback into the output shown on failure.
    const std::string command = "python3 -c \"" + script + "\" 2>&1";
    FILE* python = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, python);
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, python) != nullptr) {
        output += buffer;
    }
    // pclose waits for the shell and returns its status, so a missing python3 or a Python
    // exception fails here, before the outputs are compared.
    ASSERT_EQ(0, pclose(python)) << output;
    std::string expected;
    for (const char* literal : literals) {
        expected += std::string(literal) + " True\n";
    }
    EXPECT_EQ(expected, output);
}

}  // namespace
