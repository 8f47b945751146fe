// The network pad search against adapters on a link of its own: two network
// namespaces that the test makes (paddriver/transport/testing/
// netns_search.sh), never the host's. The test program runs itself again on
// the searching side with HARVOX_NETNS_OUT set; that run ("inner") does the
// search and writes what it found and logged.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "paddriver/support/pad_configuration.h"
#include "paddriver/transport/net/tcp_enumerator.h"
#include "paddriver/support/testing/patient_reply.h"
#include "paddriver/transport/net/udp_broadcast.h"
#include "platform/testing/temporary_folder.h"
#include "utility/testing/log_capture.h"

namespace {

// One UDP datagram of a capture.
struct Datagram {
    std::string from;
    std::string to;
    std::string payload;
};

// Reads four bytes, lowest first: D4 C3 B2 A1 gives 0xA1B2C3D4. The caller must make sure that at
// + 4 lies within the data. The casts to uint8_t stop negative chars from spreading their sign,
// and the top byte is widened to unsigned before its shift so that it cannot overflow an int.
uint32_t word(const std::string& data, size_t at)
{
    return static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8 |
           static_cast<uint8_t>(data[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(data[at + 3])) << 24;
}

// Both arguments are offsets into the packet. The port is in network order, high byte first, so 00
// A1 reads as 161. The int casts make the stream print numbers instead of characters.
std::string endpoint(const std::string& packet, size_t address, size_t port)
{
    std::ostringstream text;
    text << int(static_cast<uint8_t>(packet[address])) << '.' << int(static_cast<uint8_t>(packet[address + 1])) << '.'
         << int(static_cast<uint8_t>(packet[address + 2])) << '.' << int(static_cast<uint8_t>(packet[address + 3]))
         << ':' << (static_cast<uint8_t>(packet[port]) << 8 | static_cast<uint8_t>(packet[port + 1]));
    return text.str();
}

// The IPv4 UDP datagrams of an Ethernet capture (pcap, little-endian).
std::vector<Datagram> readCapture(const std::string& path)
{
    // A file that cannot be opened gives empty data and so an empty list, which the caller sees as
    // zero datagrams.
    std::ifstream file(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<Datagram> datagrams;
    // The size test comes first because word() does not check its range. Link type 1 is Ethernet,
    // which the fixed offsets below depend on.
    if (data.size() < 24 || word(data, 0) != 0xA1B2C3D4u || word(data, 20) != 1)
        return datagrams;
    // Each record is a 16-byte header, with the captured length at offset 8, followed by the
    // packet. If the last packet is cut short, substr returns what is there and the advanced
    // position ends the loop.
    for (size_t at = 24; at + 16 <= data.size();) {
        const size_t length = word(data, at + 8);
        const std::string packet = data.substr(at + 16, length);
        at += 16 + length;
        // Ethernet takes 14 bytes and the shortest IPv4 header 20. Type 08 00 is IPv4, and byte 9
        // of its header is the protocol, 17 for UDP.
        if (packet.size() < 14 + 20 || packet[12] != 0x08 || packet[13] != 0x00 || packet[14 + 9] != 17)
            continue;
        // The low four bits of the first IPv4 byte count 32-bit words: 0x45 means 5 * 4 = 20
        // bytes, so UDP starts at 34.
        const size_t udp = 14 + (packet[14] & 0x0F) * 4;
        if (packet.size() < udp + 8)
            continue;
        datagrams.push_back({endpoint(packet, 14 + 12, udp), endpoint(packet, 14 + 16, udp + 2), packet.substr(udp + 8)});
    }
    return datagrams;
}

std::string programPath()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

std::string sourceFolder()
{
    return std::filesystem::path(__FILE__).parent_path().string();
}

// What the inner run found and logged.
struct Outcome {
    // Stays -1 unless the command ended by itself, so a run killed by a signal never looks like a
    // success.
    int exitCode = -1;
    std::vector<std::string> found;
    std::vector<std::string> log;

    // Counts lines that contain the text; two occurrences in one line count once.
    int logged(const std::string& text) const
    {
        int count = 0;
        for (const std::string& line : log)
            count += line.find(text) != std::string::npos;
        return count;
    }
};

// Runs the search with the PadHosts value (none when null) against the
// adapter mode; skips the test when namespaces cannot be made.
Outcome searchInNamespaces(const harvox::testing::TemporaryFolder& work, const char* mode, const char* padHosts)
{
    Outcome outcome;
    const std::string out = work / "inner.txt";
    std::string command = "HARVOX_NETNS_OUT=" + out;
    if (padHosts != nullptr)
        command += " HARVOX_NETNS_PADHOSTS='" + std::string(padHosts) + "'";
    // The script gets the work folder, the mode and then the command to run, which starts with env
    // so that the variables reach the inner program. The filter limits that run to the inner test;
    // otherwise it would start these searches again.
    command = "bash " + sourceFolder() + "/../testing/netns_search.sh " + work.path() + " " + mode + " env " + command +
              " " + programPath() + " --gtest_filter=NetnsSearchInner.Search >" + (work / "inner.log") + " 2>&1";
    const int status = std::system(command.c_str());
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // The inner run marks addresses with "found " at the line start; every other line is taken
        // as log.
        if (line.rfind("found ", 0) == 0)
            outcome.found.push_back(line.substr(6));
        else
            outcome.log.push_back(line);
    }
    return outcome;
}

bool canMakeNamespaces(std::string& why)
{
    if (geteuid() != 0) {
        why = "network namespaces need root (unshare -n)";
        return false;
    }
    // Root alone is not enough, for instance in a restricted container, so a namespace is really
    // made once.
    if (std::system("unshare -n true >/dev/null 2>&1") != 0) {
        why = "unshare -n is not permitted here";
        return false;
    }
    return true;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper, and the test would go on.
#define SKIP_WITHOUT_NAMESPACES()                                   \
    do {                                                            \
        std::string why;                                            \
        if (!canMakeNamespaces(why))                                \
            GTEST_SKIP() << "no network namespaces: " << why;       \
    } while (false)

// Exit code 77 is taken as "cannot run here" and skips. Any other nonzero code fails and shows the
// inner log.
#define EXPECT_RAN(outcome, work)                                                                         \
    do {                                                                                                  \
        if ((outcome).exitCode == 77)                                                                     \
            GTEST_SKIP() << "the namespaces or their tools are missing: "                                \
                         << utility_test::readFile((work) / "inner.log");                                 \
        ASSERT_EQ(0, (outcome).exitCode) << utility_test::readFile((work) / "inner.log");                \
    } while (false)

TEST(NetnsSearch, OneRequestToTheSubnetAndTheAdapterIsProbed)
{
    SKIP_WITHOUT_NAMESPACES();
    harvox::testing::TemporaryFolder work("netns_search_test");
    const Outcome outcome = searchInNamespaces(work, "adapter", "192.0.2.1/24:1002");
    EXPECT_RAN(outcome, work);
    EXPECT_EQ(std::vector<std::string>{"192.000.002.002:1002"}, outcome.found);

    int requests = 0;
    for (const Datagram& datagram : readCapture(work / "adapter.pcap")) {
        if (datagram.to == "192.0.2.2:161" || datagram.from == "192.0.2.2:161")
            continue;  // the answer
        ++requests;
        EXPECT_EQ("192.0.2.1:161", datagram.from);
        EXPECT_EQ("192.0.2.255:161", datagram.to);
        EXPECT_EQ(UdpBroadcast::request(), datagram.payload);
    }
    // Exactly one: zero would mean nothing was sent or captured, more would mean repeated
    // requests.
    EXPECT_EQ(1, requests);
}

TEST(NetnsSearch, AnswersThatDoNotCount)
{
    SKIP_WITHOUT_NAMESPACES();
    // The count belongs to the log line, not to the result: "twice" logs the adapter two times but
    // returns it once. Where nothing may be found, the expected line proves that an answer came
    // and was rejected, so silence does not pass. A null padHosts leaves the setting out, and the
    // adapter must still be found.
    const struct {
        const char* mode;
        const char* padHosts;
        std::vector<std::string> found;
        const char* line;
        int times;
    } cases[] = {
        {"twice", "192.0.2.1/24:1002", {"192.000.002.002:1002"}, "found Adapter at 192.000.002.002:1002", 2},
        {"nomarker", "192.0.2.1/24:1002", {}, "not a AK-Nord Adapter (4c 61 62", 1},
        {"foreign", "192.0.2.1/24:1002", {}, "names 198.051.100.007:1002 outside the searched subnet, dropped", 1},
        {"adapter", nullptr, {"192.000.002.002:1002"}, "found Adapter at 192.000.002.002:1002", 1},
        {"snmpd", "192.0.2.4/31:1002", {}, "not a AK-Nord Adapter (0x0)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A fresh folder for each case keeps an earlier inner.txt from being read as this case's
        // result.
        harvox::testing::TemporaryFolder work("netns_search_test");
        const Outcome outcome = searchInNamespaces(work, c.mode, c.padHosts);
        EXPECT_RAN(outcome, work);
        EXPECT_EQ(c.found, outcome.found);
        EXPECT_EQ(c.times, outcome.logged(c.line));
        EXPECT_EQ(static_cast<int>(c.found.size()), outcome.logged("found a host at address"));
    }
}

// The searching side's part, run by the tests above inside the namespace.
TEST(NetnsSearchInner, Search)
{
    // In an ordinary run of the whole program the variable is unset, and this test skips itself.
    const char* out = getenv("HARVOX_NETNS_OUT");
    if (out == nullptr)
        GTEST_SKIP() << "runs only inside the namespaces of the NetnsSearch tests";
    const char* padHosts = getenv("HARVOX_NETNS_PADHOSTS");
    // The adapter is a Python program in the other namespace: on a loaded
    // machine its answer takes longer than padsim's.
    std::string text =
        "[WTAVRINE]\nTavrineTimeout = " + std::to_string(2 * harvox::testing::kPatientReplyTimeoutMs) + "\n";
    if (padHosts != nullptr)
        text += std::string("PadHosts = ") + padHosts + "\n";
    // Created before the enumerator so that messages from its construction and from the search are
    // captured.
    utility_test::LogCapture log;
    PadConfiguration configuration(text.c_str(), "WTAVRINE", nullptr);
    TcpEnumerator enumerator(configuration);
    std::ofstream result(out);
    IpAdress address;
    // enumBegin must come before the first enumNext, which fills the address and returns false at
    // the end.
    enumerator.enumBegin();
    while (enumerator.enumNext(address))
        result << "found " << address.toString() << "\n";
    for (const std::string& line : log.messages()) {
        // Only lines naming the two search classes are passed on, so unrelated logging cannot
        // disturb the counts.
        if (line.find("UdpBroadcast") != std::string::npos || line.find("TcpEnumerator") != std::string::npos)
            result << line;
    }
}

}  // namespace
