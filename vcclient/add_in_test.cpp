// The plug-in module as a Remote Desktop client loads it, played by the
// host harness.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "platform/registry/registry_store.h"
#include "platform/testing/child_program.h"
#include "platform/testing/temporary_folder.h"
#include "vcclient/testing/channel_host.h"

namespace zerr::testing {
namespace {

using Bytes = ChannelHost::Bytes;

const char kAddInKey[] = "Software\\Microsoft\\Terminal Server Client\\Default\\AddIns\\ZERR";

// Every case runs against both kinds of client: FreeRDP's, which takes the
// extended entry, and one that knows only VirtualChannelEntry.
class AddIn : public ::testing::TestWithParam<ChannelHost::Kind> {
protected:
    AddIn()
    {
        setenv("HARVOX_RUN_DIR", mFolder.path().c_str(), 1);
        setenv("HARVOX_REGISTRY_DIR", mFolder.path().c_str(), 1);
        setenv("HARVOX_DEBUG_OUTPUT", (mFolder / "debug.txt").c_str(), 1);
        // No pads on this machine.
        setenv("HARVOX_SYSFS_DIR", (mFolder / "sys").c_str(), 1);
        setenv("HARVOX_DEV_DIR", (mFolder / "dev").c_str(), 1);
    }

    void setTraceLevel(uint32_t type, const void* data, uint32_t size)
    {
        HxRegKey key = nullptr;
        ASSERT_EQ(hx_reg_create_key(hx_reg_root(HX_REG_CURRENT_USER), kAddInKey, HX_REG_ACCESS_ALL, &key, nullptr), 0);
        ASSERT_EQ(hx_reg_set_value(key, "TraceLevel", type, data, size), 0);
        hx_reg_close_key(key);
    }
    // Error lines (level 1) reach the trace.
    void traceErrors()
    {
        const uint32_t level = 1;
        setTraceLevel(HX_REG_DWORD, &level, sizeof level);
    }
    // The trace lines written so far, without their "ZERR: ".
    std::vector<std::string> traced()
    {
        std::ifstream in(mFolder / "debug.txt");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line.rfind("ZERR: ", 0) == 0 ? line.substr(6) : "?" + line);
        }
        return lines;
    }
    size_t tracedCount(const std::string& text)
    {
        const std::vector<std::string> lines = traced();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
    }
    // A connected host with the shipped module.
    std::unique_ptr<ChannelHost> connected()
    {
        auto host = std::make_unique<ChannelHost>(ZERR64_MODULE, 1, nullptr, GetParam());
        EXPECT_EQ(host->entry(), 1);
        host->connect();
        return host;
    }

    harvox::testing::TemporaryFolder mFolder{"zerr64-addin"};
};

TEST(AddInModule, ExportsBothEntries)
{
    FILE* nm = popen("nm -D --defined-only " ZERR64_MODULE, "r");
    ASSERT_NE(nm, nullptr);
    std::vector<std::string> symbols;
    char line[512];
    while (fgets(line, sizeof line, nm) != nullptr) {
        std::istringstream fields(line);
        std::string address, kind, name;
        fields >> address >> kind >> name;
        symbols.push_back(name);
    }
    EXPECT_EQ(pclose(nm), 0);
#if UINTPTR_MAX == 0xffffffffu
    // libzerr32.so is also the ICA virtual driver.
    EXPECT_EQ(symbols, (std::vector<std::string>{"Load", "VirtualChannelEntry", "VirtualChannelEntryEx"}));
#else
    EXPECT_EQ(symbols, (std::vector<std::string>{"VirtualChannelEntry", "VirtualChannelEntryEx"}));
#endif
}

// A client that quits with connections open: its main thread calls exit()
// while another of its threads still calls the plug-in's event procedures
// (as a client thread still in its disconnect does). Nothing those events
// reach is torn down by the exit: the process ends with its own exit code.
// In rounds, as each is one race of the exit handlers with that thread; a
// freed object is found at once in the sanitizer builds.
TEST(AddInModule, AClientThreadStillCallingWhileTheProcessExitsFindsNothingFreed)
{
#ifndef ZERR_EXIT_HOST
    GTEST_SKIP() << "this tree builds no client program";
#else
    harvox::testing::TemporaryFolder folder{"zerr64-exit"};
    setenv("HARVOX_RUN_DIR", folder.path().c_str(), 1);
    setenv("HARVOX_REGISTRY_DIR", folder.path().c_str(), 1);
    setenv("HARVOX_DEBUG_OUTPUT", (folder / "debug.txt").c_str(), 1);
    for (int round = 0; round < 10; ++round) {
        harvox::testing::ChildProgram client({ZERR_EXIT_HOST, ZERR64_MODULE});
        const harvox::testing::ChildOutcome outcome = client.finish();
        ASSERT_EQ(outcome.exitCode, 0) << "round " << round << ":\n" << outcome.err;
        EXPECT_EQ(outcome.out, "exiting\n");
    }
#endif
}

TEST_P(AddIn, OnlyADwordTraceLevelCounts)
{
    const uint32_t dword = 5;
    const uint64_t qword = 5;
    const char16_t text[] = u"5";
    const struct {
        const char* name;
        uint32_t type;
        const void* data;
        uint32_t size;
        bool counts;
    } cases[] = {
        {"DWORD", HX_REG_DWORD, &dword, 4, true},
        {"SZ", HX_REG_SZ, text, sizeof text, false},
        {"QWORD", HX_REG_QWORD, &qword, 8, false},
        {"none", 0, nullptr, 0, false},
    };
    for (const auto& c : cases) {
        if (c.data != nullptr) {
            setTraceLevel(c.type, c.data, c.size);
        }
        std::remove((mFolder / "debug.txt").c_str());
        {
            ChannelHost host(ZERR64_MODULE, 1, nullptr, GetParam());
            ASSERT_EQ(host.entry(), 1);
            host.connect();
        }
        EXPECT_EQ(traced().front(), "VirtualChannelEntry") << c.name;
        EXPECT_EQ(tracedCount("processInitEvent(1)"), c.counts ? 1u : 0u) << c.name;
        HxRegKey key = nullptr;
        if (hx_reg_open_key(hx_reg_root(HX_REG_CURRENT_USER), kAddInKey, HX_REG_ACCESS_ALL, &key) == 0) {
            hx_reg_delete_value(key, "TraceLevel");
            hx_reg_close_key(key);
        }
    }
}

TEST_P(AddIn, AFailedInitGivesFalse)
{
    traceErrors();
    ChannelHost host(ZERR64_MODULE, 1, nullptr, GetParam());
    host.initResult = 5;
    EXPECT_EQ(host.entry(), 0);
    EXPECT_EQ(tracedCount("VirtualChannelInit() failed, error 5"), 1u);
}

TEST_P(AddIn, ConnectOpensTheChannelAndPacketsAreAnswered)
{
    std::unique_ptr<ChannelHost> host = connected();
    const std::vector<CHANNEL_DEF> channels = host->channels();
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_STREQ(channels[0].name, "KVRvc1");
    EXPECT_EQ(channels[0].options, 0x38000000u);
    EXPECT_EQ(host->opened(), std::vector<std::string>{"KVRvc1"});

    host->deliver({0x00, 0x03});
    host->deliver({0x00, 0x03}, 1);  // FIRST, then LAST
    const Bytes status = {0x00, 0x03, 0x00, 0x07, 0x00, '3', '.', '2', '.', '0', '.', '0', 0x01, 0x01, 0x00, 0x00};
    EXPECT_EQ(host->written(), (std::vector<Bytes>{status, status}));
}

TEST_P(AddIn, ChunksOutOfOrderOrTooLongAreDropped)
{
    std::unique_ptr<ChannelHost> host = connected();
    host->deliverChunk({0x03}, 2, CHANNEL_FLAG_LAST);                        // no FIRST before it
    host->deliverChunk({0x00}, (1u << 20) + 1, CHANNEL_FLAG_FIRST);          // too long
    host->deliverChunk({0x00, 0x03, 0x00}, 2, CHANNEL_FLAG_FIRST);           // longer than announced
    host->deliverChunk({0x00}, 3, CHANNEL_FLAG_FIRST);
    host->deliverChunk({0x03}, 3, CHANNEL_FLAG_LAST);                        // shorter than announced
    EXPECT_TRUE(host->written().empty());
    host->deliverChunk({0x00}, 2, CHANNEL_FLAG_FIRST);
    host->deliverChunk({0x03}, 2, CHANNEL_FLAG_LAST);
    EXPECT_EQ(host->written().size(), 1u);
}

TEST_P(AddIn, WritesAreKeptUntilCompletedInAnyOrder)
{
    traceErrors();
    std::unique_ptr<ChannelHost> host = connected();
    host->holdWrites = true;
    host->deliver({0x00, 0x03});
    host->deliver({0x00, 0x02});
    host->deliver({0x00, 0x03});
    const std::vector<void*> held = host->held();
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(std::memcmp(held[1], "\x00\x02\x01", 3), 0);  // the buffers are still alive
    host->complete(held[2]);
    EXPECT_EQ(std::memcmp(held[0], "\x00\x03", 2), 0);
    host->complete(held[0], CHANNEL_EVENT_WRITE_CANCELLED);
    host->complete(held[1]);
    EXPECT_EQ(tracedCount("processOpenEvent: blob not found"), 0u);
    host->complete(held[1]);
    int unknown = 0;
    host->complete(&unknown);
    EXPECT_EQ(tracedCount("processOpenEvent: blob not found"), 2u);
}

TEST_P(AddIn, ARefusedWriteIsLoggedAndForgotten)
{
    traceErrors();
    std::unique_ptr<ChannelHost> host = connected();
    host->writeResult = 7;
    host->deliver({0x00, 0x03});
    EXPECT_EQ(tracedCount("VirtualChannelWrite() failed, error 7"), 1u);
    host->writeResult = 0;
    host->deliver({0x00, 0x03});
    EXPECT_EQ(host->written().size(), 1u);
}

TEST_P(AddIn, DisconnectJoinsThePadThreadAndReconnectMakesANewClient)
{
    std::unique_ptr<ChannelHost> host = connected();
    host->deliver({0x00, 0x01});  // no pad: the pad thread searches every 5 s
    EXPECT_EQ(host->written().back(), (Bytes{0x00, 0x01, 0x01}));
    const auto start = std::chrono::steady_clock::now();
    host->disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

    host->deliver({0x00, 0x03});
    EXPECT_EQ(host->written().size(), 1u);  // no client: dropped

    host->connect();
    host->deliver({0x00, 0x03});
    ASSERT_EQ(host->written().size(), 2u);
    EXPECT_EQ(host->written().back().back(), 0x00);  // a new client: no access, not ready
    host->deliver({0x00, 0x01});
    EXPECT_EQ(host->written().back(), (Bytes{0x00, 0x01, 0x01}));
}

// The client's events after its TERMINATED (FreeRDP cancels the writes it
// still queued then) are dropped: the extended entry's instance is gone and
// nothing it held is touched; the legacy entry's one instance lives on.
TEST_P(AddIn, EventsAfterTheTerminateEventAreDropped)
{
    const uint32_t level = 3;
    setTraceLevel(HX_REG_DWORD, &level, sizeof level);
    std::unique_ptr<ChannelHost> host = connected();
    host->holdWrites = true;
    host->deliver({0x00, 0x03});
    const std::vector<void*> held = host->held();
    ASSERT_EQ(held.size(), 1u);
    host->disconnect();
    host->terminate();
    host->complete(held[0], CHANNEL_EVENT_WRITE_CANCELLED);
    host->deliver({0x00, 0x03});
    EXPECT_EQ(host->written().size(), 1u);
    if (host->extended()) {
        EXPECT_EQ(tracedCount("processOpenEvent(12) for a terminated instance, ignored"), 1u);
        EXPECT_EQ(tracedCount("processOpenEvent(10) for a terminated instance, ignored"), 1u);
    } else {
        EXPECT_EQ(tracedCount("received data without a client, dropped"), 1u);
    }
}

TEST_P(AddIn, TheClientsOwnCallsAreUsed)
{
    std::unique_ptr<ChannelHost> host = connected();
    EXPECT_EQ(host->extended(), GetParam() == ChannelHost::Kind::freerdp);
    host->deliver({0x00, 0x03});
    EXPECT_EQ(host->written().size(), 1u);
    host->disconnect();
    // The extended entry closes what it opened; a connect opens it again.
    EXPECT_EQ(host->closed(), host->extended());
    host->connect();
    EXPECT_FALSE(host->closed());
    EXPECT_EQ(host->opened().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Clients, AddIn, ::testing::Values(ChannelHost::Kind::freerdp, ChannelHost::Kind::anyThread),
                         [](const ::testing::TestParamInfo<ChannelHost::Kind>& info) {
                             return info.param == ChannelHost::Kind::freerdp ? "FreeRDP" : "AnyThread";
                         });

}  // namespace
}  // namespace zerr::testing
